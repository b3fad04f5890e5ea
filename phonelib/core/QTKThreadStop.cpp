// Stop points of the library's threads.
#include "phonelib/core/QTKThreadStop.h"

namespace qtk::threads {

namespace {
thread_local HANDLE t_stop = nullptr;
thread_local CCriticalSection* t_workLock = nullptr;

// Gives the work lock up for a pause or a wait that lasts.
class WorkLockGivenUp {
public:
    explicit WorkLockGivenUp(DWORD timeoutMs) : m_lock(timeoutMs ? t_workLock : nullptr)
    {
        if (m_lock) m_lock->Unlock();
    }
    ~WorkLockGivenUp()
    {
        if (m_lock) m_lock->Lock();
    }
    WorkLockGivenUp(const WorkLockGivenUp&) = delete;
    WorkLockGivenUp& operator=(const WorkLockGivenUp&) = delete;

private:
    CCriticalSection* m_lock;
};
}  // namespace

void SetCurrentStopEvent(HANDLE stop)
{
    t_stop = stop;
}

void SetCurrentWorkLock(CCriticalSection* lock)
{
    t_workLock = lock;
}

bool IsStopping()
{
    return t_stop && WaitForSingleObject(t_stop, 0) == WAIT_OBJECT_0;
}

DWORD WaitUnlessStopping(HANDLE object, DWORD timeoutMs)
{
    if (!t_stop) return WaitForSingleObject(object, timeoutMs);
    HANDLE both[2] = {object, t_stop};
    return WaitForMultipleObjects(2, both, FALSE, timeoutMs);
}

bool SleepUnlessStopping(DWORD ms)
{
    if (!t_stop) {
        Sleep(ms);
        return true;
    }
    return WaitForSingleObject(t_stop, ms) != WAIT_OBJECT_0;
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
