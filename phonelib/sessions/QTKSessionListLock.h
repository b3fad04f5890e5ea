// Scoped hold of the session list's list lock (a raw critical section), shared by the list and its
// iterators.
#pragma once

#include "phonelib/core/QTKLock.h"
#include "phonelib/sessions/QTKSessionList.h"

class CQTKSessionList::ListLock {
public:
    explicit ListLock(CQTKSessionList& list) : m_cs(&list.m_listLock)
    {
        EnterCriticalSection(m_cs);
        qtk::locks::NoteTaken();
    }
    ~ListLock() { Unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    void Unlock()
    {
        if (m_cs) {
            LeaveCriticalSection(m_cs);
            m_cs = nullptr;
            qtk::locks::NoteLeft();
        }
    }

private:
    CRITICAL_SECTION* m_cs;
};
