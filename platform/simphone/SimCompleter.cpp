// Completion of simulated requests: now, late, never or failed.
#include "platform/simphone/SimCompleter.h"

#include <stdexcept>

namespace platform::device::sim {

namespace {
// The timer thread looks again at least this often, so no wait is unbounded.
constexpr DWORD kMaxIdleWaitMs = 1000;

// Call it without m_lock: a completion that submits another request may come back into Finish,
// which takes that lock.
void CompleteAll(std::list<SimCompletion>& dones, DWORD error)
{
    for (SimCompletion& done : dones) done(error, {});
}
}  // namespace

// Held requests are aborted on this thread first, so none is left waiting when the timer thread is
// told to stop.
SimCompleter::~SimCompleter()
{
    CancelAll();
    m_thread.RequestStop();
    m_thread.Join(platform::WorkerThread::kJoinOnDestroyMs);
}

// Runs under m_lock, which guards m_started. The event must exist before the thread starts,
// because Run reads its handle once. After a failure m_started stays false, so the next delayed
// request tries again.
bool SimCompleter::EnsureThread()
{
    if (m_started) return true;
    m_wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_wake || !m_thread.Start([this](HANDLE stop) { return Run(stop); })) return false;
    m_started = true;
    return true;
}

void SimCompleter::Finish(const SimAction& action, SimCompletion done, DWORD error, std::vector<BYTE> output)
{
    // Thrown before the completion is used, so it is never called for this request.
    if (action.kind == SimAction::Kind::Throw) throw std::runtime_error("simulated interface fault");
    if (action.kind == SimAction::Kind::Fail) {
        error = action.error;
        output.clear();
    }
    const bool later = action.kind == SimAction::Kind::Late || (action.kind == SimAction::Kind::Fail && action.ms);
    // An answer or undelayed failure completes on the caller's thread, inside this call. The rest
    // are held: delayed ones for the timer thread, a Never request with no due time until
    // CancelAll.
    if (action.kind == SimAction::Kind::Answer || (action.kind == SimAction::Kind::Fail && !later)) {
        done(error, std::move(output));
        return;
    }
    std::unique_lock<std::mutex> g(m_lock);
    Pending p;
    p.done = std::move(done);
    p.error = error;
    p.output = std::move(output);
    if (later) {
        if (!EnsureThread()) {
            // No timer thread: answer at once rather than never.
            g.unlock();
            p.done(p.error, std::move(p.output));
            return;
        }
        // Never 0, which marks a request that is never answered.
        p.due = GetTickCount64() + action.ms + 1;
        // The thread must work out its wait again. It cannot miss the request pushed below,
        // because TakeDue needs m_lock, still held here.
        SetEvent(m_wake.get());
    }
    m_pending.push_back(std::move(p));
}

void SimCompleter::CancelAll()
{
    std::list<SimCompletion> dones;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (Pending& p : m_pending) dones.push_back(std::move(p.done));
        m_pending.clear();
    }
    CompleteAll(dones, ERROR_OPERATION_ABORTED);
}

std::size_t SimCompleter::Held() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pending.size();
}

std::list<SimCompleter::Pending> SimCompleter::TakeDue(ULONGLONG now, DWORD* nextWaitMs)
{
    std::list<Pending> due;
    *nextWaitMs = kMaxIdleWaitMs;
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->due != 0 && it->due <= now) {
            // The iterator steps on before splice moves its node to the other list; afterwards it
            // would walk that list instead.
            due.splice(due.end(), m_pending, it++);
            continue;
        }
        // What remains is later than now, so the subtraction cannot wrap. With now 1100, an entry
        // due at 1000 is taken and one due at 1300 sets the wait to 200.
        if (it->due != 0 && it->due - now < *nextWaitMs) *nextWaitMs = static_cast<DWORD>(it->due - now);
        ++it;
    }
    return due;
}

DWORD SimCompleter::Run(HANDLE stopEvent)
{
    const HANDLE events[] = {stopEvent, m_wake.get()};
    DWORD waitMs = 0;
    for (;;) {
        for (Pending& p : TakeDue(GetTickCount64(), &waitMs)) p.done(p.error, std::move(p.output));
        // The stop event comes first because the lowest signalled index is returned, so it wins
        // over a simultaneous wake. A wake or a time-out just scans again.
        if (WaitForMultipleObjects(2, events, FALSE, waitMs) == WAIT_OBJECT_0) return 0;
    }
}

}  // namespace platform::device::sim
