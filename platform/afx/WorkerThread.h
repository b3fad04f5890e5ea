// One worker thread with a ready handshake and a stop event; joined, never detached.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <functional>

namespace platform {

class WorkerThread {
public:
    // The body gets the stop event and returns the thread's exit code; it must return soon after
    // the event is set.
    using Body = std::function<DWORD(HANDLE stopEvent)>;

    WorkerThread();
    ~WorkerThread();  // requests a stop and joins (bounded by kJoinOnDestroyMs)
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread and returns once it runs; false when it could not be created.
    bool Start(Body body);
    void RequestStop();
    // True when the thread ended within the timeout (or never ran).
    bool Join(DWORD timeoutMs);
    bool IsRunning() const;
    HANDLE Handle() const { return m_thread.get(); }
    DWORD Id() const { return m_id; }
    HANDLE StopEvent() const { return m_stop.get(); }

    static constexpr DWORD kJoinOnDestroyMs = 10000;

private:
    static unsigned __stdcall Entry(void* self);

    Body m_body;
    UniqueHandle m_stop;
    UniqueHandle m_ready;
    UniqueHandle m_thread;
    DWORD m_id = 0;
};

}  // namespace platform
