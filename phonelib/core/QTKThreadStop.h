// Stop points of the library's threads: waits and sleeps that also end when the thread running them
// is asked to stop, so that shutdown never has to terminate a thread that holds a lock.
#pragma once

#include "phonelib/api/QTKStopEvent.h"
#include "phonelib/core/QTKLock.h"

#include <windows.h>

namespace qtk::threads {

// Returned by WaitUnlessStopping when the thread was asked to stop.
constexpr DWORD kStopped = WAIT_OBJECT_0 + 1;

// SetCurrentStopEvent (public): the stop event of the thread that runs this code. The waits of every
// thread, application threads too, also end when the library shuts down.
bool IsStopping();
// A lock the thread holds while it works (a phone lane's work lock) and gives up in
// PauseBetweenAttempts; none when null. The thread holds it exactly while it is set.
void SetCurrentWorkLock(CQTKCriticalSection* lock);
// For its scope, the waits and sleeps below on this thread also end (as stopped) once the event is
// set: a phone's removal ends the retries of work done for that phone.
class AbortOn {
public:
    explicit AbortOn(HANDLE event);
    ~AbortOn();
    AbortOn(const AbortOn&) = delete;
    AbortOn& operator=(const AbortOn&) = delete;

private:
    HANDLE m_previous;
};
// WAIT_OBJECT_0 when the object is signalled, WAIT_TIMEOUT, kStopped, or WAIT_FAILED.
DWORD WaitUnlessStopping(HANDLE object, DWORD timeoutMs);
// WaitUnlessStopping for what the library's own threads do (a record handled, an interface come or
// gone): those threads log, and the caller's thread may own the log window, so the messages sent to its
// windows are taken meanwhile; not while it holds one of the library's locks, where a handler run
// inside the wait would come into the library in the middle of that lock's work.
DWORD WaitForLibraryThreads(HANDLE object, DWORD timeoutMs);
// False when the thread was asked to stop before the time was up: the caller gives up its retries.
bool SleepUnlessStopping(DWORD ms);

// The pause between two attempts of a retry loop that holds no lock meanwhile: SleepUnlessStopping,
// with the thread's work lock given up for the pause, so that the other phones' records are handled
// while this phone waits.
bool PauseBetweenAttempts(DWORD ms);
// WaitUnlessStopping with the thread's work lock given up meanwhile: for waits on the phone's own
// network or port that hold no lock another phone's handling takes.
DWORD WaitGivingWay(HANDLE object, DWORD timeoutMs);

}  // namespace qtk::threads
