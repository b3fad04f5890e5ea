// HlvnInstall: applies an installation or update from the folder it runs in (the source) to the
// folder above it (the target): the service is removed, the tray program waited for, the new files
// copied and the service installed and started again. Answers 0 when the update is in place and the
// service runs; otherwise the Win32 error of what failed, after the old service was put back.
#pragma once

#include <windows.h>

namespace installer {

DWORD InstallerMain();

}  // namespace installer
