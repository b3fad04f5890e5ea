// CHeldInterfaces: the current phone's interfaces that its workers were started on, and the lock under
// which a worker gives the phone's interfaces back. The dialog's thread notes here which phone is current,
// what each arrival hands to a worker and what goes, under the same lock: a release is done within its
// phone's time as the current one, and an Android launch gives back only what the phone's arrivals handed
// to its workers and no other worker still uses. Each arrival's hold is its own: an interface that went
// and came again under its name is a new hold, which the end of a launch of its old arrival leaves alone.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <vector>

class CHeldInterfaces {
public:
    // One arrival's hold, numbered when the arrival is taken; 0 holds nothing.
    using HoldId = std::uint64_t;

    // A worker's turn to give interfaces back; the lock is held while it lasts.
    class Turn {
    public:
        // Whether the turn's phone is still the current one.
        explicit operator bool() const { return m_current; }
        // Whether an arrival handed the interface to a worker and no worker uses it any more.
        bool IsFree(const CString& name) const;
        void GivenBack(const CString& name);

    private:
        friend class CHeldInterfaces;
        Turn(CHeldInterfaces& held, DWORD generation);

        CHeldInterfaces& m_held;
        std::unique_lock<std::mutex> m_lock;
        bool m_current;
    };

    // The dialog's thread: the phone of this generation is now the current one (0: none), nothing held.
    void Reset(DWORD generation);
    // The dialog's thread: a worker of that phone starts on the interface its arrival handed it; that
    // arrival's hold (0: the phone is not the current one, nothing held).
    HoldId Hold(DWORD generation, const CString& name);
    // The dialog's thread: the interface went, and with it the holds of its arrivals.
    void Drop(const CString& name);
    // Any thread: the worker of that hold no longer uses its interface (once per hold).
    void Leave(HoldId hold);
    // Any thread: the turn of a worker of that phone, which first leaves its own hold (0: none).
    Turn Begin(DWORD generation, HoldId leaving = 0);

private:
    struct Entry {
        CString name;
        HoldId hold = 0;
        bool inUse = true;
    };

    // Under m_lock.
    void Erase(const CString& name);
    void LeaveLocked(HoldId hold);

    std::mutex m_lock;
    DWORD m_generation = 0;
    HoldId m_lastHold = 0;
    std::vector<Entry> m_entries;
};
