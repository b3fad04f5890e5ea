// Synchronisation objects of the class library: critical section, event, mutex, scoped locks.
#pragma once

#include <windows.h>

class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // std::lock_guard / unique_lock compatibility.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    CRITICAL_SECTION m_cs;
};

// Scoped hold of a CCriticalSection that can be released early.
class CSingleLock {
public:
    explicit CSingleLock(CCriticalSection& cs, bool lockNow = true) : m_cs(cs)
    {
        if (lockNow) Lock();
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    void Lock()
    {
        if (!m_locked) {
            m_cs.Lock();
            m_locked = true;
        }
    }
    void Unlock()
    {
        if (m_locked) {
            m_locked = false;
            m_cs.Unlock();
        }
    }
    bool IsLocked() const { return m_locked; }

private:
    CCriticalSection& m_cs;
    bool m_locked = false;
};

// Owned Win32 event.
class CEvent {
public:
    explicit CEvent(bool initiallyOwn = false, bool manualReset = false, const char* name = nullptr)
        : m_h(CreateEventA(nullptr, manualReset, initiallyOwn, name))
    {
    }
    ~CEvent()
    {
        if (m_h) CloseHandle(m_h);
    }
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    bool SetEvent() { return ::SetEvent(m_h) != FALSE; }
    bool ResetEvent() { return ::ResetEvent(m_h) != FALSE; }
    bool PulseEvent() { return ::PulseEvent(m_h) != FALSE; }
    // True when signalled within the timeout.
    bool Lock(DWORD timeoutMs = INFINITE) { return WaitForSingleObject(m_h, timeoutMs) == WAIT_OBJECT_0; }
    HANDLE Handle() const { return m_h; }
    operator HANDLE() const { return m_h; }
    bool IsValid() const { return m_h != nullptr; }

private:
    HANDLE m_h;
};

// Owned Win32 mutex.
class CMutex {
public:
    explicit CMutex(bool initiallyOwn = false, const char* name = nullptr)
        : m_h(CreateMutexA(nullptr, initiallyOwn, name))
    {
    }
    ~CMutex()
    {
        if (m_h) CloseHandle(m_h);
    }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    // True when acquired (also when abandoned by a dead owner).
    bool Lock(DWORD timeoutMs = INFINITE)
    {
        DWORD r = WaitForSingleObject(m_h, timeoutMs);
        return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    bool Unlock() { return ReleaseMutex(m_h) != FALSE; }
    HANDLE Handle() const { return m_h; }

private:
    HANDLE m_h;
};

// Scoped hold of a CMutex for the whole scope.
class CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};
