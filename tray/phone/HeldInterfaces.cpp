// CHeldInterfaces: what the current phone's workers hold, by arrival, and their turns to give it back.
#include "tray/phone/HeldInterfaces.h"

#include <algorithm>

// The lock must be taken before m_generation is read; members initialize in declaration order, so
// m_lock has to stay declared before m_current.
CHeldInterfaces::Turn::Turn(CHeldInterfaces& held, DWORD generation)
    : m_held(held), m_lock(held.m_lock), m_current(generation != 0 && generation == held.m_generation)
{
}

// One entry in use outweighs the others: with an ended and a running worker on the same name, the
// answer is false. A name never held is false too.
bool CHeldInterfaces::Turn::IsFree(const CString& name) const
{
    bool handed = false;
    for (const Entry& entry : m_held.m_entries) {
        if (entry.name.CompareNoCase(name) != 0) continue;
        if (entry.inUse) return false;
        handed = true;
    }
    return m_current && handed;
}

void CHeldInterfaces::Turn::GivenBack(const CString& name)
{
    // Erase, not Drop: the turn already owns the mutex, and locking it again on this thread would
    // be undefined.
    m_held.Erase(name);
}

void CHeldInterfaces::Erase(const CString& name)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.name.CompareNoCase(name) == 0; }),
                    m_entries.end());
}

void CHeldInterfaces::Reset(DWORD generation)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // m_lastHold keeps counting, so a late Leave from an earlier phone cannot match a new hold.
    m_generation = generation;
    m_entries.clear();
}

CHeldInterfaces::HoldId CHeldInterfaces::Hold(DWORD generation, const CString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (generation == 0 || generation != m_generation) return 0;
    m_entries.push_back(Entry{name, ++m_lastHold});
    return m_lastHold;
}

void CHeldInterfaces::Drop(const CString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    Erase(name);
}

void CHeldInterfaces::LeaveLocked(HoldId hold)
{
    // A hold whose interface went, or whose phone is no longer current, is gone from the list already.
    if (hold == 0) return;
    for (Entry& entry : m_entries)
        if (entry.hold == hold) entry.inUse = false;
}

void CHeldInterfaces::Leave(HoldId hold)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LeaveLocked(hold);
}

CHeldInterfaces::Turn CHeldInterfaces::Begin(DWORD generation, HoldId leaving)
{
    // Locks first, then leaves the worker's own hold; otherwise IsFree would find its interface
    // still in use.
    Turn turn(*this, generation);
    LeaveLocked(leaving);
    return turn;
}
