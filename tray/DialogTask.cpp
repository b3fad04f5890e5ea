// Dialog work on a thread of its own.
#include "tray/DialogTask.h"

namespace tray {

bool DialogTask::Start(HWND window, UINT message, WPARAM tag, std::function<LPARAM(HANDLE stop)> work)
{
    if (m_thread.IsRunning()) return false;
    m_thread.Join(0);  // a run that ended but was not reaped yet
    return m_thread.Start([window, message, tag, work = std::move(work)](HANDLE stop) -> DWORD {
        LPARAM result = work(stop);
        PostMessageA(window, message, tag, result);
        return 0;
    });
}

void DialogTask::Stop(DWORD joinMs)
{
    m_thread.RequestStop();
    m_thread.Join(joinMs);
}

}  // namespace tray
