// Synchronisation objects of the class library: critical section, event, mutex, scoped locks and a
// scoped try.
#pragma once

#include <windows.h>

class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    // True when taken at once; never waits.
    bool TryLock() { return TryEnterCriticalSection(&m_cs) != FALSE; }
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
    bool Lock(DWORD timeoutMs = INFINITE) { return Acquire(m_h, timeoutMs); }
    static bool Acquire(HANDLE mutex, DWORD timeoutMs)
    {
        const DWORD r = WaitForSingleObject(mutex, timeoutMs);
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

// Scoped try of a lock: held, and let go at the end of the scope, only when it was free; a critical
// section is tried without waiting, a mutex within the wait given. A mutex by handle may be another
// program's, opened by the caller.
class CTryLock {
public:
    explicit CTryLock(CCriticalSection& cs) : m_cs(cs.TryLock() ? &cs : nullptr) {}
    CTryLock(HANDLE mutex, DWORD waitMs) : m_mutex(mutex && CMutex::Acquire(mutex, waitMs) ? mutex : nullptr) {}
    CTryLock(CMutex& mutex, DWORD waitMs) : CTryLock(mutex.Handle(), waitMs) {}
    ~CTryLock()
    {
        if (m_cs) m_cs->Unlock();
        if (m_mutex) ReleaseMutex(m_mutex);
    }
    CTryLock(const CTryLock&) = delete;
    CTryLock& operator=(const CTryLock&) = delete;
    explicit operator bool() const { return m_cs || m_mutex; }

private:
    CCriticalSection* m_cs = nullptr;
    HANDLE m_mutex = nullptr;
};
