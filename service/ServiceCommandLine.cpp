// The launcher service's command line: one option, one operation, its Win32 error as exit code.
#include "service/LauncherService.h"

#include "platform/win/ProcessList.h"
#include "service/LauncherTiming.h"

#include <cstring>
#include <mutex>

namespace launcher {
namespace {

constexpr size_t kOptionRoom = 504;  // an argument that does not fit with its zero is no option

DWORD InstallAndStart(const std::wstring& programPath)
{
    // Each step runs even when the one before failed: -i over an installed service sets its
    // restarts again and starts it.
    DWORD installed = InstallLauncherService(QuotedProgramPath(programPath), kServiceName);
    DWORD restarts = SetRestartOnFailure(kServiceName);
    DWORD started = StartLauncherService(kServiceName);
    return installed ? installed : restarts ? restarts : started;
}

// The service is deleted only once it has stopped, so that whoever installs it next finds the name
// free rather than marked for deletion.
DWORD StopAndRemove(const LauncherTiming& timing)
{
    DWORD stopped = StopLauncherService(kServiceName);
    if (stopped == ERROR_SERVICE_DOES_NOT_EXIST) return stopped;
    DWORD settled = ERROR_SUCCESS;
    if (stopped == ERROR_SUCCESS || stopped == ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
        settled = WaitForServiceStopped(kServiceName, timing.stopWaitMs);
    else if (stopped != ERROR_SERVICE_NOT_ACTIVE)
        settled = stopped;
    DWORD removed = RemoveLauncherService(kServiceName);
    return removed ? removed : settled;
}

// The Windows 2000 edition runs the service at most once per process.
DWORD RunServiceOnce(LauncherEdition edition)
{
    static std::mutex lock;
    static bool ran = false;
    std::lock_guard<std::mutex> hold(lock);
    if (ran) return ERROR_SERVICE_ALREADY_RUNNING;
    DWORD result = RunAsService(edition);
    ran = true;
    return result;
}

}  // namespace

LauncherOption ParseLauncherOption(const char* argument)
{
    static const struct {
        const char* text;
        LauncherOption option;
    } kOptions[] = {
        {"-i", LauncherOption::Install},        {"-k", LauncherOption::Stop},
        {"-u", LauncherOption::Remove},         {"-s", LauncherOption::Start},
        {"-ku", LauncherOption::StopAndRemove}, {"-r", LauncherOption::SetFailureActions},
    };
    if (!argument || strnlen(argument, kOptionRoom) >= kOptionRoom) return LauncherOption::RunAsService;
    for (const auto& o : kOptions)
        if (_stricmp(argument, o.text) == 0) return o.option;
    return LauncherOption::RunAsService;
}

std::wstring QuotedProgramPath(const std::wstring& programPath)
{
    return programPath.empty() ? std::wstring() : L"\"" + programPath + L"\"";
}

DWORD DispatchCommand(LauncherEdition edition, int argc, char** argv)
{
    const LauncherOption option = ParseLauncherOption(argc > 1 ? argv[1] : nullptr);
    const std::wstring programPath = platform::ModuleFilePath();
    switch (option) {
        case LauncherOption::Install:
            return programPath.empty() ? ERROR_BAD_PATHNAME : InstallAndStart(programPath);
        case LauncherOption::Stop:
            return StopLauncherService(kServiceName);
        case LauncherOption::Remove:
            return RemoveLauncherService(kServiceName);
        case LauncherOption::Start:
            return StartLauncherService(kServiceName);
        case LauncherOption::StopAndRemove:
            return StopAndRemove(LoadLauncherTiming(platform::ParentFolder(programPath)));
        case LauncherOption::SetFailureActions:
            return SetRestartOnFailure(kServiceName);
        case LauncherOption::RunAsService:
            break;
    }
    return edition == LauncherEdition::Windows2000 ? RunServiceOnce(edition) : RunAsService(edition);
}

}  // namespace launcher
