// Running as "Halvane Service": the dispatcher, the service's main routine, its control handler and
// the stop worker that closes the tray program without holding up the control manager.
#include "platform/afx/WorkerThread.h"
#include "platform/win/ProcessList.h"
#include "service/LauncherRuntime.h"
#include "service/LauncherService.h"

#include <atomic>

namespace launcher {
namespace {

constexpr DWORD kJoinMs = 10000;

class ServiceHost {
public:
    explicit ServiceHost(LauncherContext& context) : ctx(context) {}

    void Report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0)
    {
        std::lock_guard<std::mutex> hold(m_statusLock);
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        m_status.dwCurrentState = state;
        // Pause and continue are not offered: the watchdog would go on starting the tray program.
        m_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        m_status.dwWin32ExitCode = NO_ERROR;
        m_status.dwServiceSpecificExitCode = 0;
        m_status.dwCheckPoint = checkPoint;
        m_status.dwWaitHint = waitHint;
        SetServiceStatus(handle, &m_status);
    }

    void ReportAgain()
    {
        std::lock_guard<std::mutex> hold(m_statusLock);
        SetServiceStatus(handle, &m_status);
    }

    // The handler only starts the stop: the pipe exchange may take seconds, and a handler that
    // blocks holds up the control manager and the system's shutdown.
    void BeginStop()
    {
        if (m_stopping.exchange(true)) return;
        ctx.RequestStop();
        Report(SERVICE_STOP_PENDING, 1, ctx.timing.StopWaitHint());
        if (!stopper.Start([this](HANDLE) { return FinishStop(); })) FinishStop();
    }

    LauncherContext& ctx;
    SERVICE_STATUS_HANDLE handle = nullptr;
    platform::WorkerThread watchdog;
    platform::WorkerThread stopper;

private:
    DWORD FinishStop()
    {
        // With the watchdog gone no new tray program can appear behind the one being closed.
        watchdog.Join(kJoinMs);
        // One bound for both requests, within the wait hint: the pipe exchange, and the wait for the
        // message queue of a tray program started just before the stop.
        const ULONGLONG deadline = GetTickCount64() + ctx.timing.pipeExchangeMs;
        DWORD reached = 0;
        NotifyTrayProgramDisconnect(ctx, deadline, &reached);
        EndProcess(ctx, 0, deadline, reached);
        Report(SERVICE_STOPPED);
        return 0;
    }

    std::mutex m_statusLock;
    SERVICE_STATUS m_status{};
    std::atomic<bool> m_stopping{false};
};

std::atomic<ServiceHost*> g_host{nullptr};

DWORD WINAPI ServiceHandler(DWORD control, DWORD /*eventType*/, void* /*eventData*/, void* context)
{
    try {
        auto* host = static_cast<ServiceHost*>(context);
        switch (control) {
            case SERVICE_CONTROL_STOP:
            case SERVICE_CONTROL_SHUTDOWN:
                host->BeginStop();
                return NO_ERROR;
            case SERVICE_CONTROL_INTERROGATE:
                host->ReportAgain();
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    } catch (...) {
        return ERROR_CALL_NOT_IMPLEMENTED;  // nothing leaves the handler
    }
}

void WINAPI LauncherServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/)
{
    try {
        ServiceHost* host = g_host.load();
        if (!host) return;
        host->handle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceHandler, host);
        if (!host->handle) return;
        // The path and the watchdog come before RUNNING: no stop can be delivered until then, and
        // the watchdog never reads a path that is not there yet.
        BuildTrayProgramPath(host->ctx, platform::ModuleFilePath());
        host->watchdog.Start([host](HANDLE) { return WatchdogThread(host->ctx); });
        host->Report(SERVICE_RUNNING);
    } catch (...) {
    }
}

}  // namespace

DWORD RunAsService(LauncherEdition edition)
{
    const std::wstring folder = platform::ParentFolder(platform::ModuleFilePath());
    LauncherContext ctx(edition, LoadLauncherTiming(folder), platform::SystemUserSession());
    ServiceHost host(ctx);
    g_host = &host;
    wchar_t name[64] = {};
    wcsncpy(name, kServiceName, 63);
    SERVICE_TABLE_ENTRYW table[] = {{name, LauncherServiceMain}, {nullptr, nullptr}};
    DWORD result = StartServiceCtrlDispatcherW(table) ? ERROR_SUCCESS : GetLastError();
    host.stopper.Join(kJoinMs);
    ctx.RequestStop();
    host.watchdog.Join(kJoinMs);
    g_host = nullptr;
    return result;
}

}  // namespace launcher
