// Worker thread.
#include "platform/afx/WorkerThread.h"

#include <process.h>

namespace platform {

// Handed to the new thread: its own reference to the shared state, and the event it signals once it runs.
struct WorkerThread::StartRecord {
    std::shared_ptr<Shared> shared;
    HANDLE ready;
};

WorkerThread::WorkerThread() : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WorkerThread::~WorkerThread()
{
    RequestStop();
    Join(kJoinOnDestroyMs);
}

bool WorkerThread::Start(Body body)
{
    if (m_thread || !m_ready) return false;
    // A fresh state each start: a thread of an earlier start that still runs keeps its own.
    auto shared = std::make_shared<Shared>();
    shared->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shared->stop) return false;
    shared->body = std::move(body);
    ResetEvent(m_ready.get());
    auto* record = new StartRecord{shared, m_ready.get()};
    unsigned id = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, &WorkerThread::Entry, record, 0, &id);
    if (!h) {
        delete record;
        return false;
    }
    m_shared = std::move(shared);
    m_thread.reset(reinterpret_cast<HANDLE>(h));
    m_id = id;
    HANDLE waits[] = {m_ready.get(), m_thread.get()};
    // The new thread either signals ready or ends; both come at once.
    WaitForMultipleObjects(2, waits, FALSE, 30000);
    return true;
}

unsigned __stdcall WorkerThread::Entry(void* p)
{
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(p));
    const std::shared_ptr<Shared> shared = std::move(record->shared);
    SetEvent(record->ready);  // the owner waits for this before it may go
    record.reset();
    try {
        return shared->body(shared->stop.get());
    } catch (...) {
        return 1;  // no exception leaves a thread entry
    }
}

void WorkerThread::RequestStop()
{
    if (m_shared) SetEvent(m_shared->stop.get());
}

bool WorkerThread::Join(DWORD timeoutMs)
{
    if (!m_thread) return true;
    if (WaitForSingleObject(m_thread.get(), timeoutMs) != WAIT_OBJECT_0) return false;
    m_thread.reset();
    m_id = 0;
    return true;
}

bool WorkerThread::IsRunning() const
{
    return m_thread && WaitForSingleObject(m_thread.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace platform
