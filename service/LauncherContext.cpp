// The running service's shared state: running flag, stop event, the started tray program's record.
#include "service/LauncherRuntime.h"

#include "platform/win/ProcessList.h"

namespace launcher {

LauncherContext::LauncherContext(LauncherEdition e, const LauncherTiming& t, platform::UserSessionApi& s)
    : edition(e), timing(t), session(s), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

void LauncherContext::RequestStop()
{
    m_running = 0;
    SetEvent(m_stop.get());
}

bool LauncherContext::Pause(DWORD ms) const
{
    if (!IsRunning()) return false;
    return WaitForSingleObject(m_stop.get(), ms) == WAIT_TIMEOUT;
}

bool LauncherContext::HasStartedProcess() const
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    return static_cast<bool>(m_process);
}

DWORD LauncherContext::StartedProcessId() const
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_pid;
}

void LauncherContext::SetStartedProcess(const PROCESS_INFORMATION& started)
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_process.reset(started.hProcess);
    m_thread.reset(started.hThread);
    m_pid = started.dwProcessId;
    m_tid = started.dwThreadId;
}

QuitPost LauncherContext::PostQuitToStartedProcess() const
{
    std::lock_guard<std::mutex> hold(m_recordLock);
    // The thread handle we hold keeps its id from being reused, but a program that has ended must
    // not be sent anything.
    if (!m_process || WaitForSingleObject(m_process.get(), 0) != WAIT_TIMEOUT) return QuitPost::NotRunning;
    return PostQuitToThread(m_tid);
}

void LauncherContext::WaitForStartedProcessEnd(DWORD ms) const
{
    UniqueHandle process;
    {
        std::lock_guard<std::mutex> hold(m_recordLock);
        if (!m_process || !DuplicateHandle(GetCurrentProcess(), m_process.get(), GetCurrentProcess(), process.put(),
                                           SYNCHRONIZE, FALSE, 0))
            return;
    }
    WaitForSingleObject(process.get(), ms);
}

void BuildTrayProgramPath(LauncherContext& ctx, const std::wstring& serviceProgramPath)
{
    size_t slash = serviceProgramPath.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : serviceProgramPath.substr(0, slash + 1);
    ctx.trayProgramPath = folder + kTrayProgramName;
}

}  // namespace launcher
