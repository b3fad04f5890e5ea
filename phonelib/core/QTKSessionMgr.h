// The session manager: the library's central singleton; its existence is what "initialised" means.
#pragma once

#include "phonelib/core/QTKTypes.h"
#include "phonelib/sessions/QTKSessionList.h"

#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <cstdint>

class CQTKUSBNotify;

class CQTKSessionMgr {
public:
    static QTKResultCode Initialize(std::uint32_t flags, std::int32_t defaultSwitchMode, std::int32_t deviceIdMode);
    static QTKResultCode UnInitialize();
    // Read without a lock: changes only in Initialize and UnInitialize.
    static CQTKSessionMgr* GetInstance();

    std::uint32_t GetInitFlags() const { return m_flags; }
    bool IsInitialized() const { return m_initialized; }
    // Windows XP or later, as the session manager read it at start-up.
    bool IsXPOrLater() const;
    std::int32_t GetDefaultSwitchMode() const { return m_defaultSwitchMode; }

    // Every live session; deleted with the manager.
    CQTKSessionList& GetSessionList() { return m_sessionList; }
    // The session of the device id, or none. Not kept alive once this returns: callers that hold on
    // to a session walk the list with an iterator of their own.
    CQTKSession* GetSessionByDeviceId(QTKDeviceId deviceId);

    // --- Start-up, scans, work modes, notification-window thread (QTKSessionMgr.cpp) ---
    // Queues the present interfaces of the phone classes (start-up scan).
    void ScanForAllUSBDevices();
    // Queues one arrival per present interface of the class; true when at least one was queued.
    bool ScanForDeviceInterface(const GUID& interfaceClass, bool validate);
    // The symbolic links of the present interfaces of a class; with validate, only accepted vendors.
    static void GetDeviceInterfaceList(const GUID& interfaceClass, CStringArray& links, bool validate);
    // Reads section EXT_WORK_MODE; 0.
    int LoadExtWorkMode();
    // Removals always pass; an arrival passes when its work mode is handled.
    bool IsWorkModeDetected(const CQTKDeviceNotification& record) const;
    // 2 for a device below the PC-card host controller, else 1.
    static int GetWorkMode(const CQTKDeviceNotification& record);
    // The notification-window thread and its stop callback.
    static unsigned __stdcall NotificationThread(void* manager);
    static int TerminateNotificationThread();
    // The window of the notification-window thread while it runs, else none.
    CQTKUSBNotify* GetNotifyWindow() const { return m_pNotifyWnd.load(); }
    // Section Configuration's PostIntermediateIntf as start-up read it; 0 before.
    static std::int32_t GetPostIntermediateIntf();

    // --- Device services (QTKSessionMgrServices.cpp) ---
    // True only when the blank-flash TI boot-ROM flag holds exactly 1.
    bool IsBlankFlashTIROMEnabled();
    // The process/ignore filter of init mode 1.
    bool IsDeviceToBeProcessed(const CQTKDeviceNotification& record);

    // --- Adoption, arrival posting, list operations (QTKSessionMgrAdoption.cpp) ---

    virtual ~CQTKSessionMgr() = default;

private:
    // --- State of start-up and the notification window ---
    // Starts the notification-window thread and waits (bounded) until its window listens.
    bool StartNotificationThread();
    // Ends a notification thread that the supervisor did not stop; joins it.
    void StopNotificationThread();

    std::atomic<CQTKUSBNotify*> m_pNotifyWnd{nullptr};
    std::atomic<HWND> m_notifyHwnd{nullptr};  // what stop requests post to; outlives the window object
    std::atomic<bool> m_notifyQuitRequested{false};
    UniqueHandle m_notifyThread;
    UniqueHandle m_notifyReady;  // set once the window exists (or could not be made)

    // --- State of the device services: switch modes, approvals, blank flash, interface events ---

    CQTKSessionMgr() = default;

    bool m_initialized = false;
    std::uint32_t m_flags = 0;
    std::int32_t m_defaultSwitchMode = 0x10000000;
    OSVERSIONINFOA m_osVersion{};
    CQTKSessionList m_sessionList;
};
