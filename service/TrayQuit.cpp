// Asking the folder's tray programs to quit: WM_QUIT to the main thread of the one this service started
// and of every other process of the tray program's file that the pipe exchange did not reach.
#include "service/LauncherRuntime.h"

#include "platform/win/ProcessList.h"

#include <algorithm>
#include <vector>

namespace launcher {
namespace {

constexpr DWORD kQueueRetryMs = 50;

// The process is held open, and its main thread too while it is checked to be that process's: neither
// id can be another's by the time the message goes.
QuitPost PostQuitToMainThread(const platform::RunningProcess& running)
{
    DWORD code = 0;
    if (!GetExitCodeProcess(running.process.get(), &code) || code != STILL_ACTIVE) return QuitPost::NotRunning;
    const DWORD tid = platform::MainThreadId(running.pid);
    const UniqueHandle thread(tid ? OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid) : nullptr);
    if (!thread || GetProcessIdOfThread(thread.get()) != running.pid) return QuitPost::Failed;
    return PostQuitToThread(tid);
}

// Posts to each; those that have no message queue yet are kept to be asked again.
void PostQuitToEach(std::vector<platform::RunningProcess>& waiting)
{
    std::vector<platform::RunningProcess> noQueueYet;
    for (platform::RunningProcess& running : waiting)
        if (PostQuitToMainThread(running) == QuitPost::NoQueueYet) noQueueYet.push_back(std::move(running));
    waiting = std::move(noQueueYet);
}

}  // namespace

QuitPost PostQuitToThread(DWORD threadId)
{
    if (PostThreadMessageW(threadId, WM_QUIT, 0, 0)) return QuitPost::Posted;
    return GetLastError() == ERROR_INVALID_THREAD_ID ? QuitPost::NoQueueYet : QuitPost::Failed;
}

bool EndProcess(LauncherContext& ctx, int /*index*/, ULONGLONG deadline, DWORD reached)
{
    QuitPost started = ctx.PostQuitToStartedProcess();
    // The file's other processes hear only this when the pipe did not lead to them: another program
    // holds its name, their instance was busy, or they could not make one. The one that was asked
    // over the pipe is not told again.
    std::vector<platform::RunningProcess> others = platform::ProgramFile(ctx.trayProgramPath).Running();
    const DWORD own = ctx.StartedProcessId();
    std::erase_if(others, [&](const platform::RunningProcess& p) { return p.pid == own || p.pid == reached; });
    PostQuitToEach(others);
    // A program started a moment ago has no message queue until its main thread's first window call,
    // and a WM_QUIT given up on leaves it running.
    for (ULONGLONG now = GetTickCount64(); (started == QuitPost::NoQueueYet || !others.empty()) && now < deadline;
         now = GetTickCount64()) {
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(kQueueRetryMs, deadline - now));
        if (started == QuitPost::NoQueueYet) {
            ctx.WaitForStartedProcessEnd(slice);
            started = ctx.PostQuitToStartedProcess();
        } else {
            Sleep(slice);
        }
        PostQuitToEach(others);
    }
    Sleep(ctx.timing.endWaitMs);
    return started == QuitPost::Posted;
}

}  // namespace launcher
