// CDetectionMgr: the detection callbacks of init mode 2, called in registration order for every
// device record that a detection session hands over.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "platform/afx/AfxSync.h"

#include <list>
#include <memory>
#include <utility>

class CDetectionMgr {
public:
    // Created on first use. Callers that keep using it run inside WithInstance, so that Release
    // cannot delete it under them.
    static CDetectionMgr* GetInstance();
    // 1 when a singleton was deleted, 0 when there was none.
    static int Release();
    // Runs fn(manager) on the singleton (made when missing) with the singleton held; the result of fn,
    // or fallback when the singleton cannot be made.
    template <typename Fn>
    static auto WithInstance(Fn fn, decltype(fn(std::declval<CDetectionMgr&>())) fallback)
    {
        CSingleLock hold(InstanceLock());
        CDetectionMgr* mgr = GetInstance();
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
    // Calls every callback with the record, on the caller's thread, with the list lock held; true when
    // at least one was called and none threw.
    bool ProcessDeviceInterface(QTKNotifyStruct* record);
    void ClearCallbackList();

private:
    CDetectionMgr() = default;
    static CCriticalSection& InstanceLock();

    bool m_initialized = false;
    // Recursive: a callback may register or remove callbacks on its own thread.
    CCriticalSection m_listLock;
    std::list<std::unique_ptr<CallbackParam>> m_callbacks;
};
