// The callers inside the library and the shutdown signal that ends their waits.
#include "phonelib/core/QTKCallGate.h"

namespace qtk::gate {

namespace {
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_left = CONDITION_VARIABLE_INIT;
int g_inside = 0;
bool g_closed = false;

HANDLE Event()
{
    // Made once and kept for the process: waits of callers may still hold it after shutdown.
    static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    AcquireSRWLockExclusive(&g_lock);
    while (g_inside > 0) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&g_left, &g_lock, static_cast<DWORD>(deadline - now), 0);
    }
    const bool empty = g_inside == 0;
    ReleaseSRWLockExclusive(&g_lock);
    return empty;
}

Use::Use()
{
    AcquireSRWLockExclusive(&g_lock);
    m_entered = !g_closed;
    if (m_entered) ++g_inside;
    ReleaseSRWLockExclusive(&g_lock);
}

Use::~Use()
{
    if (!m_entered) return;
    AcquireSRWLockExclusive(&g_lock);
    if (--g_inside == 0) WakeAllConditionVariable(&g_left);
    ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace qtk::gate
