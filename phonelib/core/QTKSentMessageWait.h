// Waits that go on taking the messages other threads send to the waiting thread's windows: a thread
// that sends to one of them (the core log's window sink) is never held up by the wait.
#pragma once

#include <windows.h>

namespace qtk::threads {

// Waits until one of the objects is signalled (none: a pause, which always has a bound: none with
// INFINITE fails at once), at most timeoutMs (INFINITE: no bound). Messages that other threads send to
// this thread's windows are handled meanwhile, inside this call; posted messages stay queued for the
// thread's own loop. As WaitForMultipleObjects: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD WaitTakingSentMessages(DWORD count, const HANDLE* objects, DWORD timeoutMs);

// One object; a null one (never made) fails at once rather than turning the wait into a pause.
inline DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs)
{
    return object ? WaitTakingSentMessages(1, &object, timeoutMs) : WAIT_FAILED;
}

inline void PauseTakingSentMessages(DWORD ms)
{
    WaitTakingSentMessages(0, nullptr, ms);
}

}  // namespace qtk::threads
