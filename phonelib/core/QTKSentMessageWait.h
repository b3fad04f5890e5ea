// Waits that go on taking the messages other threads send to the waiting thread's windows: a thread
// that sends to one of them (the core log's window sink) is never held up by the wait.
#pragma once

#include <windows.h>

namespace qtk::threads {

// Waits until one of the objects is signalled (none: a pause), at most timeoutMs (INFINITE: no bound).
// Messages that other threads send to this thread's windows are handled meanwhile, inside this call;
// posted messages stay queued for the thread's own loop. As WaitForMultipleObjects: WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitTakingSentMessages(DWORD count, const HANDLE* objects, DWORD timeoutMs);

inline DWORD WaitTakingSentMessages(HANDLE object, DWORD timeoutMs)
{
    return WaitTakingSentMessages(object ? 1 : 0, &object, timeoutMs);
}

}  // namespace qtk::threads
