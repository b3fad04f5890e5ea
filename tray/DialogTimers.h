// One-shot window timers of any length: a period is kept in 64 bits and armed at most one day at a
// time, so a cycle of many days neither overflows SetTimer nor fires early; each expiry of a stage
// re-arms the rest, measured on the system's tick count.
#pragma once

#include <windows.h>

#include <map>

namespace tray {

class DialogTimers {
public:
    static constexpr ULONGLONG kMaxStageMs = 86400000ull;

    // The window whose WM_TIMER messages these timers raise (0 until the window exists).
    void SetWindow(HWND window) { m_window = window; }

    // (Re)arms the timer for the whole period from now.
    void Arm(UINT_PTR id, ULONGLONG periodMs);
    void Kill(UINT_PTR id);
    bool IsArmed(UINT_PTR id) const { return m_timers.count(id) != 0; }
    // The period the timer was last armed with; 0 when it is not armed.
    ULONGLONG Period(UINT_PTR id) const;

    // For a WM_TIMER of the id: true when its whole period has passed. The timer then stays armed for
    // another period, as a window timer repeats until it is killed; false when only a stage ended (the
    // next stage is armed) or the id is not armed here.
    bool Expired(UINT_PTR id);

private:
    struct Timer {
        ULONGLONG periodMs;
        ULONGLONG deadline;  // tick count
    };
    void ArmStage(UINT_PTR id, const Timer& timer);

    HWND m_window = nullptr;
    std::map<UINT_PTR, Timer> m_timers;
};

}  // namespace tray
