// CDetectionMgr: the detection callbacks of init mode 2, called in registration order for every
// device record that a detection session hands over.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKLock.h"

#include <atomic>
#include <list>
#include <memory>
#include <utility>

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
    // 0 removed, 162 not found.
    QTKResultCode DetectionUnRegisterCallback(const CallbackParam& pair);
    bool AddCallbackParam(const CallbackParam& pair);
    bool RemoveCallbackParam(const CallbackParam& pair);
    // The list's record equal to the pair (same callback and context), or none.
    const CallbackParam* FindCallback(const CallbackParam& pair);
    // Calls every callback with the record, on the caller's thread, with no lock held; true when at
    // least one was called and none threw.
    bool ProcessDeviceInterface(QTKNotifyStruct* record);
    void ClearCallbackList();

private:
    CDetectionMgr() = default;
    // The singleton, made when missing; none when it cannot be made.
    static std::shared_ptr<CDetectionMgr> Share();

    std::atomic<bool> m_initialized{false};
    // Held for the list's reads and changes only, never while a callback runs.
    CQTKCriticalSection m_listLock;
    std::list<std::unique_ptr<CallbackParam>> m_callbacks;
};
