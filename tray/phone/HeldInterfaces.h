// CHeldInterfaces: the current phone's interfaces that its workers were started on, and the lock under
// which a worker gives the phone's interfaces back. The dialog's thread notes here which phone is current,
// what each arrival hands to a worker and what goes, under the same lock: a release is done within its
// phone's time as the current one, and an Android launch gives back only what the phone's arrivals handed
// to its workers and no other worker still uses.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <mutex>
#include <vector>

class CHeldInterfaces {
public:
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
    // The dialog's thread: a worker of that phone starts on the interface.
    void Hold(DWORD generation, const CString& name);
    // The dialog's thread: the interface went.
    void Drop(const CString& name);
    // Any thread: a worker that Hold named no longer uses its interface (once per Hold).
    void Leave(DWORD generation, const CString& name);
    // Any thread: the turn of a worker of that phone, which first leaves the interface it was started on
    // (none: empty).
    Turn Begin(DWORD generation, const CString& leaving = CString());

private:
    struct Entry {
        CString name;
        int workers = 0;
    };

    // Under m_lock.
    Entry* Find(const CString& name);
    void Erase(const CString& name);
    void LeaveLocked(DWORD generation, const CString& name);

    std::mutex m_lock;
    DWORD m_generation = 0;
    std::vector<Entry> m_entries;
};
