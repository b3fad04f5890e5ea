// CHeldInterfaces: what the current phone's workers hold, and their turns to give it back.
#include "tray/phone/HeldInterfaces.h"

#include <algorithm>

CHeldInterfaces::Turn::Turn(CHeldInterfaces& held, DWORD generation)
    : m_held(held), m_lock(held.m_lock), m_current(generation != 0 && generation == held.m_generation)
{
}

bool CHeldInterfaces::Turn::IsFree(const CString& name) const
{
    const Entry* entry = m_held.Find(name);
    return m_current && entry && entry->workers == 0;
}

void CHeldInterfaces::Turn::GivenBack(const CString& name)
{
    m_held.Erase(name);
}

CHeldInterfaces::Entry* CHeldInterfaces::Find(const CString& name)
{
    for (Entry& entry : m_entries)
        if (entry.name.CompareNoCase(name) == 0) return &entry;
    return nullptr;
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
    m_generation = generation;
    m_entries.clear();
}

void CHeldInterfaces::Hold(DWORD generation, const CString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (generation != m_generation) return;
    if (Entry* entry = Find(name))
        ++entry->workers;
    else
        m_entries.push_back(Entry{name, 1});
}

void CHeldInterfaces::Drop(const CString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    Erase(name);
}

void CHeldInterfaces::LeaveLocked(DWORD generation, const CString& name)
{
    Entry* entry = generation == m_generation ? Find(name) : nullptr;
    if (entry && entry->workers > 0) --entry->workers;
}

void CHeldInterfaces::Leave(DWORD generation, const CString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    LeaveLocked(generation, name);
}

CHeldInterfaces::Turn CHeldInterfaces::Begin(DWORD generation, const CString& leaving)
{
    Turn turn(*this, generation);
    if (!leaving.IsEmpty()) LeaveLocked(generation, leaving);
    return turn;
}
