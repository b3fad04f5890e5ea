// The launcher service program: its command line, the control manager's operations on "Halvane
// Service", and running as that service. Every operation answers a Win32 error code, 0 on success;
// the program exits with it.
#pragma once

#include "service/LauncherEdition.h"

#include <windows.h>

#include <string>

namespace launcher {

constexpr const wchar_t* kServiceName = L"Halvane Service";

enum class LauncherOption { Install, Stop, Remove, Start, StopAndRemove, SetFailureActions, RunAsService };

// The first argument, case-insensitively; none, one of 504 characters or more, or any other text
// runs the program as the service.
LauncherOption ParseLauncherOption(const char* argument);

// The binary path registered with the control manager: the program's full path, quoted, so that a
// folder with blanks cannot be read as a shorter program with arguments.
std::wstring QuotedProgramPath(const std::wstring& programPath);

// Runs the option of the command line for the running program.
DWORD DispatchCommand(LauncherEdition edition, int argc, char** argv);

DWORD InstallLauncherService(const std::wstring& binaryPath, const wchar_t* serviceName);
DWORD StopLauncherService(const wchar_t* serviceName);
DWORD RemoveLauncherService(const wchar_t* serviceName);
DWORD StartLauncherService(const wchar_t* serviceName);
DWORD SetRestartOnFailure(const wchar_t* serviceName);
// Polls until the service reports STOPPED; ERROR_SERVICE_REQUEST_TIMEOUT when the time runs out.
DWORD WaitForServiceStopped(const wchar_t* serviceName, DWORD timeoutMs);

// What -i registers besides the table of CreateService: reset period 0, three restarts after
// 6000 ms each, no reboot message, no command.
struct RestartOnFailure {
    DWORD resetPeriod = 0;
    static constexpr DWORD kActions = 3;
    SC_ACTION actions[kActions] = {{SC_ACTION_RESTART, 6000}, {SC_ACTION_RESTART, 6000}, {SC_ACTION_RESTART, 6000}};
};

// Runs the service control dispatcher; returns once the service has stopped (or the dispatcher
// could not connect: the program was not started by the control manager).
DWORD RunAsService(LauncherEdition edition);

}  // namespace launcher
