// The running service's state and the work of its threads: the watchdog that keeps the tray program
// running in the interactive user's session, and the pipe client that asks it to close.
#pragma once

#include "platform/win/UniqueHandle.h"
#include "platform/win/UserSessionApi.h"
#include "service/LauncherEdition.h"
#include "service/LauncherTiming.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

namespace launcher {

constexpr const wchar_t* kTrayProgramName = L"Halvane.exe";
constexpr const wchar_t* kTrayMutexName = L"Halvane";
constexpr const wchar_t* kTrayPipeName = L"\\\\.\\pipe\\corvalin_connect_service";

// What became of a WM_QUIT for a tray program.
enum class QuitPost {
    Posted,
    NotRunning,  // none started, or it has ended
    NoQueueYet,  // its main thread has made no window call yet, so it has no message queue
    Failed,
};

// Posts WM_QUIT to the thread of a running program, whose id the caller keeps from being reused.
QuitPost PostQuitToThread(DWORD threadId);

// Shared by the control handler, the stop worker and the watchdog. The record of the started tray
// program is guarded by its own lock: the watchdog replaces it while a stop may read it.
class LauncherContext {
public:
    LauncherContext(LauncherEdition edition, const LauncherTiming& timing, platform::UserSessionApi& session);
    LauncherContext(const LauncherContext&) = delete;
    LauncherContext& operator=(const LauncherContext&) = delete;

    const LauncherEdition edition;
    const LauncherTiming timing;
    platform::UserSessionApi& session;
    std::wstring trayProgramPath;  // written once before the watchdog starts

    bool IsRunning() const { return m_running.load() == 1; }
    // Clears the running flag and wakes every wait of the watchdog.
    void RequestStop();
    // Waits the time unless a stop comes first; false when stopped.
    bool Pause(DWORD ms) const;

    bool HasStartedProcess() const;
    DWORD StartedProcessId() const;
    // Takes ownership of both handles; those of the previous start are closed first.
    void SetStartedProcess(const PROCESS_INFORMATION& started);
    // Posts WM_QUIT to the started program's main thread while that program still runs.
    QuitPost PostQuitToStartedProcess() const;
    // Returns when the started program has ended or the time is up; at once when none was started.
    void WaitForStartedProcessEnd(DWORD ms) const;

private:
    std::atomic<LONG> m_running{1};
    UniqueHandle m_stop;
    mutable std::mutex m_recordLock;
    UniqueHandle m_process;
    UniqueHandle m_thread;
    DWORD m_pid = 0;
    DWORD m_tid = 0;
};

// The service program's folder (up to its last backslash) followed by "Halvane.exe".
void BuildTrayProgramPath(LauncherContext& ctx, const std::wstring& serviceProgramPath);

// Whether the tray program runs, by the test of the edition and Windows version.
bool IsTrayProgramRunning(const LauncherContext& ctx);

// The watchdog's loop; returns when the running flag is cleared.
DWORD WatchdogThread(LauncherContext& ctx);

// Starts the tray program in the interactive user's session; true when the user's token was had.
bool StartProcess(LauncherContext& ctx, int index);

// Asks the started tray program's main thread to quit, and the main thread of every other process of
// the tray program's file but `reached` (the one the pipe exchange reached), then gives them endWaitMs
// to do so; true when WM_QUIT was posted to the started one. A program started a moment ago that has
// no message queue yet is asked again until it has one, ends, or the deadline (GetTickCount64) passes.
bool EndProcess(LauncherContext& ctx, int index, ULONGLONG deadline, DWORD reached = 0);

enum class DisconnectResult {
    Acknowledged,  // "ACK" came back
    NoServer,      // nobody serves the pipe
    Busy,          // every instance stayed busy for the exchange's time
    NotOurTray,    // no server reached was the tray program of this service's folder
    NoAnswer,      // no "ACK" within three reads or the exchange's time
    Failed,        // message mode or the write failed
};

// Writes "DISCONNECT" to the tray program's pipe and waits for "ACK" until the deadline
// (GetTickCount64). While the name leads to no tray program of this folder (another program's
// instance, none, every one busy) its other instances are tried until the deadline, as long as a
// process of the tray program's file runs. The server the request went to goes to *reached.
DisconnectResult NotifyTrayProgramDisconnect(LauncherContext& ctx, ULONGLONG deadline, DWORD* reached = nullptr);
DisconnectResult SendDisconnect(LauncherContext& ctx, HANDLE pipe, ULONGLONG deadline);

}  // namespace launcher
