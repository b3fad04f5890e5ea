// Work the main dialog hands to a thread of its own (network transfers), so that a slow server never
// holds the dialog's thread; the result comes back as a posted message.
#pragma once

#include "platform/afx/WorkerThread.h"

#include <windows.h>

#include <functional>

namespace tray {

class DialogTask {
public:
    // The work gets the thread's stop event; what it returns is posted to the window as
    // (message, tag, result). False when a run of this task is still going or no thread starts.
    bool Start(HWND window, UINT message, WPARAM tag, std::function<LPARAM(HANDLE stop)> work);
    bool IsRunning() const { return m_thread.IsRunning(); }
    // Asks the work to stop and waits for it, bounded.
    void Stop(DWORD joinMs);
    // Reaps a run whose result has arrived.
    void Finished() { m_thread.Join(1000); }

private:
    platform::WorkerThread m_thread;
};

}  // namespace tray
