// CDetectionMgr: the detection callbacks of init mode 2, called in registration order for every
// device record that a detection session hands over.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKLock.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

class CDetectionMgr {
public:
    // Created on first use. Callers that keep using it run inside WithInstance, so that Release
    // cannot delete it under them.
    static CDetectionMgr* GetInstance();
    // 1 when a singleton was released, 0 when there was none. It is deleted here, or by the last
    // WithInstance that still runs on it when that ends.
    static int Release();
    // Runs fn(manager) on the singleton (made when missing) with a share of it held; the result of fn,
    // or fallback when the singleton cannot be made. A share, not a lock: the pass runs the
    // application's callbacks, and Release (a stop) never waits for them, even when their thread was
    // ended inside one.
    template <typename Fn>
    static auto WithInstance(Fn fn, decltype(fn(std::declval<CDetectionMgr&>())) fallback)
    {
        const std::shared_ptr<CDetectionMgr> mgr = Share();
        return mgr ? fn(*mgr) : fallback;
    }

    virtual ~CDetectionMgr();
    CDetectionMgr(const CDetectionMgr&) = delete;
    CDetectionMgr& operator=(const CDetectionMgr&) = delete;

    // Registers the init record's pair once: 1, or 0 (a refused pair deletes the singleton).
    static int DetectionInitialize(const CallbackParam& pair);
    // 159 added, 160 already present, 161 not added.
    QTKResultCode DetectionRegisterCallback(const CallbackParam& pair);
    // Takes the pair off the list, then waits up to waitMs (taking the messages sent to the caller's
    // windows, where a callback may log) until none of its calls that run on other threads then still
    // runs; a call on the caller's own thread (an unregistration from inside a callback) is not waited
    // for, nor is any in the log window's handler of a line whose sender waits (that sender may be the
    // call). 0 removed; 162 neither listed nor being called; 63 (QTK_ERR_TIMEOUT) when such a call still
    // runs at the bound: the pair is off the list all the same, and a later unregistration of it waits
    // for that call again.
    QTKResultCode DetectionUnRegisterCallback(const CallbackParam& pair, DWORD waitMs);
    bool AddCallbackParam(const CallbackParam& pair);
    bool RemoveCallbackParam(const CallbackParam& pair);
    // The list's record equal to the pair (same callback and context), or none.
    const CallbackParam* FindCallback(const CallbackParam& pair);
    // Calls every callback with the record, on the caller's thread, with no lock held; true when at
    // least one was called and none threw. A pair's call starts only while it is listed and no stop of
    // the library has begun.
    bool ProcessDeviceInterface(QTKNotifyStruct* record);
    void ClearCallbackList();

private:
    // A callback being called now. Its thread is watched through a handle of its own: a call whose
    // thread ended inside it has returned for good.
    struct Call {
        CallbackParam pair;
        DWORD threadId;
        std::shared_ptr<UniqueHandle> thread;
        std::uint64_t serial;
    };
    enum class CallsOfPair { None, Returned, StillRunning };

    CDetectionMgr() = default;
    // The singleton, made when missing; none when it cannot be made.
    static std::shared_ptr<CDetectionMgr> Share();
    // Lists the pair's call when the pair is listed and no stop has begun, in the same hold of the list
    // lock; its serial, or 0 when not (no call starts).
    std::uint64_t BeginCall(const CallbackParam& pair, const std::shared_ptr<UniqueHandle>& thread);
    void EndCall(std::uint64_t serial);
    CallsOfPair WaitForCallsOf(const CallbackParam& pair, DWORD waitMs);

    std::atomic<bool> m_initialized{false};
    // Held for the list's reads and changes only, never while a callback runs.
    CQTKCriticalSection m_listLock;
    std::list<std::unique_ptr<CallbackParam>> m_callbacks;
    // Under the list lock: the calls running now, and the events of the unregistrations waiting for
    // some of them (each set when a call returns).
    std::vector<Call> m_calls;
    std::uint64_t m_lastCall = 0;
    std::vector<HANDLE> m_waiting;
};
