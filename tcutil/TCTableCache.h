// C_TCTableCache: the process-wide cache of parsed command tables, one slot per TCI protocol number,
// shared by every phone of that number; and C_UHCCmdInfo, one row of a table.
#pragma once

#include "platform/afx/AfxSync.h"
#include "platform/afx/AfxString.h"

#include <map>
#include <string>

// One command of a table: name | opcode (hex) | no length check | support length | reply length |
// timeout (s) | text | module | text | text.
class C_UHCCmdInfo {
public:
    CString m_name;
    int m_opcode = 0;
    int m_noLengthCheck = 0;
    int m_supportLength = 0;
    int m_replyLength = 0;
    int m_timeout = 0;
    CString m_text7;
    CString m_module;
    CString m_text9;
    CString m_text10;
};

// Rows by exact name.
using TCRowMap = std::map<std::string, C_UHCCmdInfo>;

class C_TCTableCache {
public:
    static constexpr int kSlots = 10;

    // The cache, created on first use.
    static C_TCTableCache* Get();
    // The cache when one exists (nothing is created).
    static C_TCTableCache* Current();
    // Deletes the cache unless a slot still has users (false then); a later Get makes a new one.
    static bool Destroy();
    // Tells this cache from an earlier one that may have had the same address.
    unsigned GetGeneration() const { return m_generation; }

    // The lock under which a user takes the slot's rows, loads them and makes its codec.
    CCriticalSection& SlotLock(int slot) { return m_slots[slot].lock; }
    // One more user of the slot; its rows.
    TCRowMap* Acquire(int slot);
    // One user less; false when the slot had none. The last user's release deletes the rows.
    bool Release(int slot);
    unsigned GetUseCount(int slot);
    // Set once a table load into the slot succeeded; cleared when its rows are deleted. A slot whose
    // load failed is loaded again by its next user.
    bool IsLoaded(int slot);
    void SetLoaded(int slot, bool loaded);

private:
    struct Slot {
        CCriticalSection lock;
        unsigned useCount = 0;
        bool loaded = false;
        TCRowMap rows;
    };

    explicit C_TCTableCache(unsigned generation) : m_generation(generation) {}
    virtual ~C_TCTableCache() = default;

    Slot m_slots[kSlots];
    unsigned m_generation;
};
