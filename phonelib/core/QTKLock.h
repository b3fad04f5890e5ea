// The library's locks: a thread that holds one sends no line to the log window; its lines wait and go
// out, in order, once it holds none (or with the next line of a thread that holds none).
#pragma once

#include "platform/afx/AfxSync.h"

#include <windows.h>

#include <mutex>

namespace qtk::locks {

// How many of the library's locks the calling thread holds now.
int HeldByThisThread() noexcept;
// Counted by the locks below, and by a lock of the library that is no class of this file (a raw
// critical section, a reader-writer lock) around its own holds. Leaving the last one sends the lines
// that wait for the log window.
void NoteTaken() noexcept;
void NoteLeft() noexcept;

}  // namespace qtk::locks

// A recursive critical section of the library. A window's thread that waits for it takes no sent
// message, so its holder must never wait for a window: the count keeps the core log's sends away.
class CQTKCriticalSection {
public:
    CQTKCriticalSection() = default;
    CQTKCriticalSection(const CQTKCriticalSection&) = delete;
    CQTKCriticalSection& operator=(const CQTKCriticalSection&) = delete;
    void lock()
    {
        m_cs.Lock();
        qtk::locks::NoteTaken();
    }
    // True when taken at once; never waits.
    bool try_lock()
    {
        if (!m_cs.TryLock()) return false;
        qtk::locks::NoteTaken();
        return true;
    }
    void unlock()
    {
        m_cs.Unlock();
        qtk::locks::NoteLeft();
    }

private:
    CCriticalSection m_cs;
};

// Scoped hold of a CQTKCriticalSection that can be let go early (unlock) and taken again.
using CQTKSingleLock = std::unique_lock<CQTKCriticalSection>;

// A kernel mutex of the library (a phone's command mutex, whose holder waits for the phone): a holder
// ended from outside leaves it abandoned, and the next taker has it.
class CQTKMutex {
public:
    CQTKMutex() = default;
    CQTKMutex(const CQTKMutex&) = delete;
    CQTKMutex& operator=(const CQTKMutex&) = delete;
    // True when taken within the wait (also when abandoned by a dead holder).
    bool Lock(DWORD timeoutMs = INFINITE)
    {
        if (!m_mutex.Lock(timeoutMs)) return false;
        qtk::locks::NoteTaken();
        return true;
    }
    void Unlock()
    {
        m_mutex.Unlock();
        qtk::locks::NoteLeft();
    }

private:
    CMutex m_mutex;
};

// Scoped hold of a CQTKMutex for the whole scope, or for as much of it as the wait allowed.
class CQTKMutexLock {
public:
    explicit CQTKMutexLock(CQTKMutex& mutex, DWORD timeoutMs = INFINITE)
        : m_mutex(mutex.Lock(timeoutMs) ? &mutex : nullptr)
    {
    }
    ~CQTKMutexLock()
    {
        if (m_mutex) m_mutex->Unlock();
    }
    CQTKMutexLock(const CQTKMutexLock&) = delete;
    CQTKMutexLock& operator=(const CQTKMutexLock&) = delete;
    explicit operator bool() const { return m_mutex != nullptr; }

private:
    CQTKMutex* m_mutex;
};
