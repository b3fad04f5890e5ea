// The callers inside the library and the shutdown signal that ends their waits.
#include "phonelib/core/QTKCallGate.h"

#include "phonelib/core/QTKSentMessageWait.h"
#include "platform/win/UniqueHandle.h"

#include <iterator>
#include <list>

namespace qtk::gate {

namespace {
// Guards the gate's state for moments only: nothing is called and nothing waited for under it.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_closed = false;
// One entry per thread inside, with a handle of its own to that thread: a thread ended inside the
// library (a library thread the stop ended) is no caller any more, and its entry goes. Never
// destroyed: callers may still pass while the process runs its exit-time destructors.
std::list<UniqueHandle>& g_callers = *new std::list<UniqueHandle>;
// The thread's entry while it is inside, and how deep.
thread_local std::list<UniqueHandle>::iterator t_entry;
thread_local int t_uses = 0;

HANDLE Event()
{
    // Made once and kept for the process: waits of callers may still hold it after shutdown.
    static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Set exactly while no caller is listed (changed under the lock), so that the wait for the last one to
// leave can take the messages sent to the waiting thread meanwhile.
HANDLE EmptyEvent()
{
    static HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    return event;
}

// Called with the lock held exclusively; the entries of the threads that ended move to gone.
void DropEndedCallers(std::list<UniqueHandle>& gone)
{
    for (auto it = g_callers.begin(); it != g_callers.end();) {
        const auto next = std::next(it);
        if (*it && WaitForSingleObject(it->get(), 0) == WAIT_OBJECT_0) gone.splice(gone.end(), g_callers, it);
        it = next;
    }
    if (g_callers.empty()) SetEvent(EmptyEvent());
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
        // The wait ends when the last caller leaves or when a listed thread ends.
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        UniqueHandle threads[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        if (HANDLE empty = EmptyEvent()) handles[count++] = empty;
        std::list<UniqueHandle> gone;
        AcquireSRWLockExclusive(&g_lock);
        DropEndedCallers(gone);
        const bool empty = g_callers.empty();
        const HANDLE self = GetCurrentProcess();
        for (auto it = g_callers.begin(); it != g_callers.end() && count < MAXIMUM_WAIT_OBJECTS; ++it) {
            HANDLE copy = nullptr;
            if (*it && DuplicateHandle(self, it->get(), self, &copy, SYNCHRONIZE, FALSE, 0)) {
                threads[count].reset(copy);
                handles[count++] = copy;
            }
        }
        ReleaseSRWLockExclusive(&g_lock);
        const ULONGLONG now = GetTickCount64();
        if (empty || now >= deadline) return empty;
        qtk::threads::WaitTakingSentMessages(count, handles, static_cast<DWORD>(deadline - now));
    }
}

Use::Use()
{
    // Made before the lock is taken: nothing under it may fail or wait.
    std::list<UniqueHandle> entry;
    if (t_uses == 0) {
        HANDLE thread = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
        entry.emplace_back(thread);
    }
    AcquireSRWLockExclusive(&g_lock);
    m_entered = !g_closed;
    if (m_entered && t_uses++ == 0) {
        t_entry = entry.begin();
        g_callers.splice(g_callers.end(), entry);
        ResetEvent(EmptyEvent());
    }
    ReleaseSRWLockExclusive(&g_lock);
}

Use::~Use()
{
    if (!m_entered) return;
    std::list<UniqueHandle> left;  // its handle is closed after the lock is let go
    AcquireSRWLockExclusive(&g_lock);
    if (--t_uses == 0) {
        left.splice(left.end(), g_callers, t_entry);
        if (g_callers.empty()) SetEvent(EmptyEvent());
    }
    ReleaseSRWLockExclusive(&g_lock);
}

}  // namespace qtk::gate
