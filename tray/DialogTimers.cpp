// One-shot window timers of any length, armed in stages of at most a day.
#include "tray/DialogTimers.h"

#include "tray/TrayTrace.h"

namespace tray {

void DialogTimers::Arm(UINT_PTR id, ULONGLONG periodMs)
{
    Timer timer{periodMs, GetTickCount64() + periodMs};
    m_timers[id] = timer;
    ArmStage(id, timer);
}

void DialogTimers::ArmStage(UINT_PTR id, const Timer& timer)
{
    ULONGLONG now = GetTickCount64();
    ULONGLONG rest = timer.deadline > now ? timer.deadline - now : 0;
    UINT stage = static_cast<UINT>(rest < kMaxStageMs ? rest : kMaxStageMs);
    Trace("SetTimer id=%u period=%llu stage=%u", static_cast<unsigned>(id), timer.periodMs, stage);
    if (m_window) SetTimer(m_window, id, stage, nullptr);
}

void DialogTimers::Kill(UINT_PTR id)
{
    if (m_timers.erase(id) == 0) return;
    Trace("KillTimer id=%u", static_cast<unsigned>(id));
    if (m_window) KillTimer(m_window, id);
}

ULONGLONG DialogTimers::Period(UINT_PTR id) const
{
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second.periodMs;
}

bool DialogTimers::Expired(UINT_PTR id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    Timer& timer = it->second;
    ULONGLONG now = GetTickCount64();
    // A window timer may fire a few milliseconds early by the tick count's granularity.
    constexpr ULONGLONG kSlackMs = 50;
    if (now + kSlackMs < timer.deadline) {
        ArmStage(id, timer);
        return false;
    }
    timer.deadline = now + timer.periodMs;
    ArmStage(id, timer);
    return true;
}

}  // namespace tray
