// Stop points of the library's threads: waits and sleeps that also end when the thread running them
// is asked to stop, so that shutdown never has to terminate a thread that holds a lock.
#pragma once

#include <windows.h>

namespace qtk::threads {

// Returned by WaitUnlessStopping when the thread was asked to stop.
constexpr DWORD kStopped = WAIT_OBJECT_0 + 1;

// The stop event of the library thread that runs this code; none on any other thread (application
// threads wait as long as they asked to).
void SetCurrentStopEvent(HANDLE stop);
bool IsStopping();
// WAIT_OBJECT_0 when the object is signalled, WAIT_TIMEOUT, kStopped, or WAIT_FAILED.
DWORD WaitUnlessStopping(HANDLE object, DWORD timeoutMs);
// False when the thread was asked to stop before the time was up: the caller gives up its retries.
bool SleepUnlessStopping(DWORD ms);

}  // namespace qtk::threads
