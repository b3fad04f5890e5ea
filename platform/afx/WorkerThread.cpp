// Worker thread.
#include "platform/afx/WorkerThread.h"

#include <process.h>

namespace platform {

WorkerThread::WorkerThread()
    : m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

WorkerThread::~WorkerThread()
{
    RequestStop();
    Join(kJoinOnDestroyMs);
}

bool WorkerThread::Start(Body body)
{
    if (m_thread || !m_stop || !m_ready)
        return false;
    m_body = std::move(body);
    ResetEvent(m_stop.get());
    ResetEvent(m_ready.get());
    unsigned id = 0;
    uintptr_t h = _beginthreadex(nullptr, 0, &WorkerThread::Entry, this, 0, &id);
    if (!h)
        return false;
    m_thread.reset(reinterpret_cast<HANDLE>(h));
    m_id = id;
    HANDLE waits[] = {m_ready.get(), m_thread.get()};
    // The new thread either signals ready or ends; both come at once.
    WaitForMultipleObjects(2, waits, FALSE, 30000);
    return true;
}

unsigned __stdcall WorkerThread::Entry(void* p)
{
    auto* self = static_cast<WorkerThread*>(p);
    SetEvent(self->m_ready.get());
    try {
        return self->m_body(self->m_stop.get());
    } catch (...) {
        return 1;  // no exception leaves a thread entry
    }
}

void WorkerThread::RequestStop()
{
    if (m_stop)
        SetEvent(m_stop.get());
}

bool WorkerThread::Join(DWORD timeoutMs)
{
    if (!m_thread)
        return true;
    if (WaitForSingleObject(m_thread.get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    m_thread.reset();
    m_id = 0;
    return true;
}

bool WorkerThread::IsRunning() const
{
    return m_thread && WaitForSingleObject(m_thread.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace platform
