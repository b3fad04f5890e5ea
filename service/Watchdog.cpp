// The watchdog: every few seconds, starts the tray program again when it no longer runs.
#include "service/LauncherRuntime.h"

#include "platform/win/OsVersion.h"
#include "platform/win/ProcessList.h"

namespace launcher {
namespace {

// Below Windows 6 the XP edition asks the tray program's single-instance mutex; the mutex is let go
// at once so that a tray program starting now still gets it.
bool TrayMutexExists()
{
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, kTrayMutexName));
    DWORD error = GetLastError();
    if (!mutex) return error == ERROR_ACCESS_DENIED;  // held by a tray program under another account
    if (error == ERROR_ALREADY_EXISTS) return true;
    ReleaseMutex(mutex.get());
    return false;
}

}  // namespace

bool IsTrayProgramRunning(const LauncherContext& ctx)
{
    if (ctx.edition == LauncherEdition::XP && !platform::IsVistaOrLater()) return TrayMutexExists();
    // The tray program of this folder, by its file: a program of its name elsewhere is any program's.
    return platform::ProgramFile(ctx.trayProgramPath).FindRunning();
}

DWORD WatchdogThread(LauncherContext& ctx)
{
    while (ctx.IsRunning()) {
        // Until this service has started the tray program once, it starts it without asking: a
        // second instance ends at once on the tray program's mutex.
        if (!ctx.HasStartedProcess() || !IsTrayProgramRunning(ctx)) StartProcess(ctx, 0);
        if (!ctx.Pause(ctx.timing.watchdogIntervalMs)) break;
    }
    return 0;
}

}  // namespace launcher
