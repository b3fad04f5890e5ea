// Waits that take the messages sent to the waiting thread's windows.
#include "phonelib/core/QTKSentMessageWait.h"

namespace qtk::threads {

DWORD WaitTakingSentMessages(DWORD count, const HANDLE* objects, DWORD timeoutMs)
{
    if (count == 0 && timeoutMs == INFINITE) return WAIT_FAILED;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // Handles every message already sent; a send that comes after it wakes the wait below.
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG gone = GetTickCount64() - start;
            left = gone >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - gone);
        }
        const DWORD result = MsgWaitForMultipleObjectsEx(count, count ? objects : nullptr, left, QS_SENDMESSAGE, 0);
        if (result != WAIT_OBJECT_0 + count) return result;
    }
}

}  // namespace qtk::threads
