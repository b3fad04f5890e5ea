// The control manager's operations on the launcher service: install, stop, start, remove, restarts.
#include "service/LauncherService.h"

#include "platform/win/ProcessStart.h"
#include "platform/win/UniqueHandle.h"

#include <algorithm>

namespace launcher {
namespace {

DWORD OpenLauncherService(const wchar_t* name, DWORD access, UniqueScHandle& service, const wchar_t* database = nullptr)
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, database, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    service.reset(OpenServiceW(manager.get(), name, access));
    return service ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

DWORD InstallLauncherService(const std::wstring& binaryPath, const wchar_t* serviceName)
{
    if (binaryPath.empty()) return ERROR_BAD_PATHNAME;
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return GetLastError();
    static const wchar_t kDependencies[] = L"lanmanworkstation\0";
    UniqueScHandle service(CreateServiceW(manager.get(), serviceName, serviceName, SERVICE_QUERY_CONFIG,
                                          SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr, kDependencies,
                                          nullptr, nullptr));
    return service ? ERROR_SUCCESS : GetLastError();
}

DWORD StopLauncherService(const wchar_t* serviceName)
{
    UniqueScHandle service;
    if (DWORD error = OpenLauncherService(serviceName, SERVICE_STOP, service)) return error;
    SERVICE_STATUS status{};
    return ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ? ERROR_SUCCESS : GetLastError();
}

DWORD RemoveLauncherService(const wchar_t* serviceName)
{
    UniqueScHandle service;
    if (DWORD error = OpenLauncherService(serviceName, DELETE, service)) return error;
    return DeleteService(service.get()) ? ERROR_SUCCESS : GetLastError();
}

DWORD StartLauncherService(const wchar_t* serviceName)
{
    UniqueScHandle service;
    if (DWORD error = OpenLauncherService(serviceName, SERVICE_START, service)) return error;
    return platform::StartTryingOnceMoreAfterASetUpDeath(
        [&] { return StartServiceW(service.get(), 0, nullptr) ? ERROR_SUCCESS : GetLastError(); });
}

DWORD SetRestartOnFailure(const wchar_t* serviceName)
{
    UniqueScHandle service;
    // Restart actions need the right to start the service as well as to change its configuration.
    if (DWORD error =
            OpenLauncherService(serviceName, SERVICE_CHANGE_CONFIG | SERVICE_START, service, SERVICES_ACTIVE_DATABASEW))
        return error;
    RestartOnFailure restart;
    SERVICE_FAILURE_ACTIONSW actions{};
    actions.dwResetPeriod = restart.resetPeriod;
    actions.cActions = RestartOnFailure::kActions;
    actions.lpsaActions = restart.actions;
    return ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ? ERROR_SUCCESS
                                                                                          : GetLastError();
}

DWORD WaitForServiceStopped(const wchar_t* serviceName, DWORD timeoutMs)
{
    UniqueScHandle service;
    if (DWORD error = OpenLauncherService(serviceName, SERVICE_QUERY_STATUS, service)) return error;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) return GetLastError();
        if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        // A tenth of the service's own wait hint, as the control manager's clients are told to poll.
        DWORD pause = std::clamp<DWORD>(status.dwWaitHint / 10, 50, 1000);
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    }
}

}  // namespace launcher
