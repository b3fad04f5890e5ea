// Stop points of the library's threads.
#include "phonelib/core/QTKThreadStop.h"

#include "phonelib/core/QTKCallGate.h"
#include "phonelib/core/QTKSentMessageWait.h"

namespace qtk::threads {

namespace {
thread_local HANDLE t_stop = nullptr;
thread_local HANDLE t_abort = nullptr;
thread_local CQTKCriticalSection* t_workLock = nullptr;

// The object waited for first, then every reason to stop waiting; the count of handles filled.
DWORD StopHandles(HANDLE object, HANDLE (&out)[4])
{
    DWORD n = 0;
    if (object) out[n++] = object;
    out[n++] = qtk::gate::ShutdownEvent();
    if (t_stop) out[n++] = t_stop;
    if (t_abort) out[n++] = t_abort;
    return n;
}

// Gives the work lock up for a pause or a wait that lasts.
class WorkLockGivenUp {
public:
    explicit WorkLockGivenUp(DWORD timeoutMs) : m_lock(timeoutMs ? t_workLock : nullptr)
    {
        if (m_lock) m_lock->unlock();
    }
    ~WorkLockGivenUp()
    {
        if (m_lock) m_lock->lock();
    }
    WorkLockGivenUp(const WorkLockGivenUp&) = delete;
    WorkLockGivenUp& operator=(const WorkLockGivenUp&) = delete;

private:
    CQTKCriticalSection* m_lock;
};
}  // namespace

void SetCurrentStopEvent(HANDLE stop)
{
    t_stop = stop;
}

void SetCurrentWorkLock(CQTKCriticalSection* lock)
{
    t_workLock = lock;
}

AbortOn::AbortOn(HANDLE event) : m_previous(t_abort)
{
    t_abort = event;
}

AbortOn::~AbortOn()
{
    t_abort = m_previous;
}

bool IsStopping()
{
    HANDLE handles[4];
    return WaitForMultipleObjects(StopHandles(nullptr, handles), handles, FALSE, 0) != WAIT_TIMEOUT;
}

DWORD WaitUnlessStopping(HANDLE object, DWORD timeoutMs)
{
    // The library's shutdown also ends the waits of application threads inside it.
    HANDLE handles[4];
    const DWORD wait = WaitForMultipleObjects(StopHandles(object, handles), handles, FALSE, timeoutMs);
    return wait > WAIT_OBJECT_0 && wait < WAIT_OBJECT_0 + 4 ? kStopped : wait;
}

DWORD WaitForLibraryThreads(HANDLE object, DWORD timeoutMs)
{
    if (qtk::locks::HeldByThisThread() > 0) return WaitUnlessStopping(object, timeoutMs);
    HANDLE handles[4];
    const DWORD wait = WaitTakingSentMessages(StopHandles(object, handles), handles, timeoutMs);
    return wait > WAIT_OBJECT_0 && wait < WAIT_OBJECT_0 + 4 ? kStopped : wait;
}

bool SleepUnlessStopping(DWORD ms)
{
    HANDLE handles[4];
    return WaitForMultipleObjects(StopHandles(nullptr, handles), handles, FALSE, ms) == WAIT_TIMEOUT;
}

bool PauseBetweenAttempts(DWORD ms)
{
    WorkLockGivenUp givenUp(ms);
    return SleepUnlessStopping(ms);
}

DWORD WaitGivingWay(HANDLE object, DWORD timeoutMs)
{
    WorkLockGivenUp givenUp(timeoutMs);
    return WaitUnlessStopping(object, timeoutMs);
}

}  // namespace qtk::threads
