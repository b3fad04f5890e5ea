// One worker thread with a ready handshake and a stop event; joined, never detached.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <functional>
#include <memory>

namespace platform {

class WorkerThread {
public:
    // The body gets the stop event and returns the thread's exit code; it must return soon after
    // the event is set.
    using Body = std::function<DWORD(HANDLE stopEvent)>;

    WorkerThread();
    // Requests a stop and joins (bounded by kJoinOnDestroyMs). A thread that outlives the join keeps
    // its body and stop event: nothing it uses is freed under it.
    ~WorkerThread();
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
    HANDLE StopEvent() const { return m_shared ? m_shared->stop.get() : nullptr; }

    static constexpr DWORD kJoinOnDestroyMs = 10000;

private:
    // What the running thread uses; the thread holds its own reference until its body has returned.
    struct Shared {
        Body body;
        UniqueHandle stop;
    };
    struct StartRecord;
    static unsigned __stdcall Entry(void* record);

    std::shared_ptr<Shared> m_shared;
    UniqueHandle m_ready;
    UniqueHandle m_thread;
    DWORD m_id = 0;
};

}  // namespace platform
