// Whether one of the maker's own programs runs, which the tray program must not disturb.
#pragma once

#include "tray/AppLog.h"
#include "tray/TrayEnvironment.h"

// True when a running process's program file has this base name (case-insensitive).
BOOL IsProcessRunning(const char* programName);

// The programs the routing table names, then the two mutexes those programs hold. The mutexes are only
// opened: creating one could make its program think another instance of it runs.
BOOL CheckCorvaAppRunning(CAppLog* log, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());
