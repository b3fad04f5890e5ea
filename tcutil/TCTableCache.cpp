// The command-table cache: slot use counts and rows under each slot's critical section.
#include "tcutil/TCTableCache.h"

#include <mutex>

namespace {
std::mutex& CacheLock()
{
    static std::mutex lock;
    return lock;
}
C_TCTableCache* g_cache = nullptr;
unsigned g_generations = 0;
}  // namespace

C_TCTableCache* C_TCTableCache::Get()
{
    std::lock_guard<std::mutex> g(CacheLock());
    if (!g_cache) g_cache = new C_TCTableCache(++g_generations);
    return g_cache;
}

C_TCTableCache* C_TCTableCache::Current()
{
    std::lock_guard<std::mutex> g(CacheLock());
    return g_cache;
}

bool C_TCTableCache::Destroy()
{
    std::lock_guard<std::mutex> g(CacheLock());
    if (!g_cache) return true;
    // A command still running holds rows of a slot: the cache stays for it and for the next user.
    for (Slot& slot : g_cache->m_slots) {
        CSingleLock lock(slot.lock);
        if (slot.useCount != 0) return false;
    }
    delete g_cache;
    g_cache = nullptr;
    return true;
}

TCRowMap* C_TCTableCache::Acquire(int slot)
{
    CSingleLock lock(m_slots[slot].lock);
    ++m_slots[slot].useCount;
    return &m_slots[slot].rows;
}

bool C_TCTableCache::Release(int slot)
{
    Slot& s = m_slots[slot];
    CSingleLock lock(s.lock);
    if (s.useCount == 0) return false;
    if (--s.useCount == 0) {
        s.rows.clear();
        s.loaded = false;
    }
    return true;
}

unsigned C_TCTableCache::GetUseCount(int slot)
{
    CSingleLock lock(m_slots[slot].lock);
    return m_slots[slot].useCount;
}

bool C_TCTableCache::IsLoaded(int slot)
{
    CSingleLock lock(m_slots[slot].lock);
    return m_slots[slot].loaded;
}

void C_TCTableCache::SetLoaded(int slot, bool loaded)
{
    CSingleLock lock(m_slots[slot].lock);
    m_slots[slot].loaded = loaded;
    if (!loaded) m_slots[slot].rows.clear();
}
