// The callers inside the library and the shutdown signal that ends their waits.
#include "phonelib/core/QTKCallGate.h"

#include "phonelib/core/QTKSentMessageWait.h"

namespace qtk::gate {

namespace {
SRWLOCK g_lock = SRWLOCK_INIT;
int g_inside = 0;
bool g_closed = false;

HANDLE Event()
{
    // Made once and kept for the process: waits of callers may still hold it after shutdown.
    static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Set exactly while no caller is inside (changed under the lock), so that the wait for the last one to
// leave can take the messages sent to the waiting thread meanwhile.
HANDLE EmptyEvent()
{
    static HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    return event;
}
}  // namespace

void Open()
{
    AcquireSRWLockExclusive(&g_lock);
    g_closed = false;
    ResetEvent(Event());
    ReleaseSRWLockExclusive(&g_lock);
}

void Close()
{
    AcquireSRWLockExclusive(&g_lock);
    g_closed = true;
    SetEvent(Event());
    ReleaseSRWLockExclusive(&g_lock);
}

HANDLE ShutdownEvent()
{
    return Event();
}

bool IsShuttingDown()
{
    return WaitForSingleObject(Event(), 0) == WAIT_OBJECT_0;
}

bool WaitEmpty(DWORD timeoutMs)
{
    // A caller inside may be sending its log line to a window of the waiting thread.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        AcquireSRWLockShared(&g_lock);
        const bool empty = g_inside == 0;
        ReleaseSRWLockShared(&g_lock);
        const ULONGLONG now = GetTickCount64();
        if (empty || now >= deadline) return empty;
        qtk::threads::WaitTakingSentMessages(EmptyEvent(), static_cast<DWORD>(deadline - now));
    }
}

Use::Use()
{
    AcquireSRWLockExclusive(&g_lock);
    m_entered = !g_closed;
    if (m_entered && ++g_inside == 1) ResetEvent(EmptyEvent());
    ReleaseSRWLockExclusive(&g_lock);
}

Use::~Use()
{
    if (!m_entered) return;
    AcquireSRWLockExclusive(&g_lock);
    if (--g_inside == 0) SetEvent(EmptyEvent());
    ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace qtk::gate
