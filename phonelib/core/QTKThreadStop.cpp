// Stop points of the library's threads.
#include "phonelib/core/QTKThreadStop.h"

namespace qtk::threads {

namespace {
thread_local HANDLE t_stop = nullptr;
}  // namespace

void SetCurrentStopEvent(HANDLE stop)
{
    t_stop = stop;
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

}  // namespace qtk::threads
