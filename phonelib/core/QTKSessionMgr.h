// The session manager: the library's central singleton; its existence is what "initialised" means.
#pragma once

#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "phonelib/core/QTKInterfaceWaits.h"
#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"
#include "phonelib/sessions/QTKSessionList.h"
#include "phonelib/core/QTKLock.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

// Per-device switch modes.
enum : std::int32_t {
    QTK_SWITCH_DISABLED = 0,
    QTK_SWITCH_ALLOW = 0x10000000,
    QTK_SWITCH_ALLOW_EXCEPT_MODEM = 0x10000001,
    QTK_SWITCH_ALLOW_MODEM_UNLESS_DIAG = 0x10000002,
    QTK_SWITCH_ALLOW_NO_MODEM_SCAN = 0x10000003,
    QTK_SWITCH_NEGLECT_DUAL_MODEM = 0x10000004,
};

class CQTKMultiSession;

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

    // --- Device services (QTKSessionMgrServices*.cpp) ---
    // Every service that calls into a session holds a session-list use for the whole call, so the
    // device-change thread cannot delete the session under it; 7 when no session has the id.

    // How long a caller waits for an interface that a configuration switch should bring
    // (InterfaceTimeout of section Configuration, 90000 ms by default).
    static DWORD GetInterfaceTimeoutMs();
    CQTKSession* GetSessionByTID(const CString& tid);
    // A new iterator standing on the session, or none (logged).
    std::unique_ptr<CQTKSessionListIterator> GetDeviceIterator(QTKDeviceId deviceId);
    std::unique_ptr<CQTKSessionListIterator> GetDeviceIterator(const CString& link);

    QTKResultCode ReadData(QTKDeviceId deviceId, QTKHandle handle, int channel, BYTE* buffer, DWORD& length,
                           DWORD timeoutMs, int extra);
    QTKResultCode WriteData(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* buffer, DWORD& length,
                            DWORD timeoutMs);

    QTKResultCode FindInterfaceHandle(QTKDeviceId deviceId, CString name, QTKHandle& handle);
    // Switches the phone's configuration and waits up to InterfaceTimeout when the interface is missing.
    QTKResultCode GetInterfaceHandle(QTKDeviceId deviceId, CString name, QTKHandle& handle);
    // The callers waiting for what a switch of their phone should bring.
    CQTKInterfaceWaits& InterfaceWaits() { return m_interfaceWaits; }
    // Waits for the switch's interface; its handle (0), 75 when the phone no longer has it once it came,
    // 177 when it did not come within the time, 7 when the id no longer names the phone or the library stops.
    QTKResultCode AwaitSwitchedInterface(CQTKInterfaceWaits::Wait& wait, DWORD timeoutMs, const CString& name,
                                         QTKHandle& handle);
    QTKResultCode FindFlashInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count);
    QTKResultCode GetAllInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count);
    QTKResultCode GetFlashInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count);
    QTKResultCode ReleaseInterfaceHandle(QTKDeviceId deviceId, const CString& name);
    QTKResultCode GetNumberofEndpoints(QTKDeviceId deviceId, const CString& name, std::uint32_t& count);
    QTKResultCode GetInterfaceNumber(QTKDeviceId deviceId, const CString& name, std::uint32_t& number);
    QTKResultCode GetInterfaceDescriptorValue(QTKDeviceId deviceId, QTKHandle handle, int selector, BYTE& out);
    QTKResultCode GetInterfaceMapping(QTKInterfaceType& type, CString& name, bool toName, QTKDeviceId deviceId);
    QTKResultCode GetComPortName(QTKDeviceId deviceId, CString& port, const CString& name);
    QTKResultCode GetDevConnectivityInfo(QTKDeviceId deviceId, std::uint32_t* out);

    QTKResultCode GetUSBDeviceDescriptor(QTKDeviceId deviceId, QTKUSBDeviceDescriptor& out);
    QTKResultCode GetStringDescriptor(QTKDeviceId deviceId, int selector, int flag, CString& text);
    QTKResultCode GetProductString(QTKDeviceId deviceId, CString& text);
    QTKResultCode GetUSBProductID(QTKDeviceId deviceId, std::uint16_t& pid);
    // The leading hexadecimal digits as the id; true only when they are the whole text and fit 16 bits.
    static bool ParseProductId(const CString& digits, std::uint16_t& pid);
    QTKResultCode GetDeviceList(CArray<QTKDeviceId>& ids);

    // 0xFFFF is the default of every device.
    void SetSwitchMode(std::int32_t mode, QTKDeviceId deviceId);
    std::int32_t GetSwitchMode(QTKDeviceId deviceId);
    QTKResultCode EnableBlankFlashTIROM(BYTE enable);
    bool IsBlankFlashTIROMEnabled();

    // Init mode 1: a device is processed only once approved.
    bool IsDeviceToBeProcessed(const CQTKDeviceNotification& record);
    QTKResultCode ProcessDevice(QTKDeviceId deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs);
    QTKResultCode IgnoreDevice(QTKDeviceId deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs);
    // Queues the caller's device change; with wait, blocks until it was handled (at least 30000 ms).
    bool ProcessDeviceNotification(const QTKNotifyStruct* notify, bool wait, DWORD timeoutMs);
    // The smallest wait ProcessDeviceNotification grants the device-change thread.
    static constexpr DWORD kMinNotificationWaitMs = 30000;
    static DWORD NotificationWaitMs(DWORD timeoutMs);

    // The device's automatic-reset event, cleared and armed for the type; none for bad input.
    HANDLE RegisterInterfaceForEvent(QTKDeviceId deviceId, QTKInterfaceType type);
    // An interface of the type arrived for the device in that session (none: not known); the callers
    // waiting for a switch of that phone hear of it too.
    void CheckForInterfaceEvent(QTKDeviceId deviceId, QTKInterfaceType type, CQTKSession* session = nullptr);

    QTKResultCode GetBLANDeviceIPAddress(QTKDeviceId deviceId, CString& address);
    QTKResultCode GetBLANDevicePortNumber(QTKDeviceId deviceId, const CString& service, int& port);
    QTKResultCode SetBLANPortStaus(QTKDeviceId deviceId, const QTKBLANPortStatusList& portStatus);

    QTKResultCode ReleaseDevice(QTKDeviceId deviceId);
    QTKResultCode OpenDevice(QTKDeviceId deviceId);
    QTKResultCode SuspendScanningDevice(QTKDeviceId deviceId);
    QTKResultCode WaitforDevice(QTKDeviceId deviceId, DWORD a, DWORD b);
    QTKResultCode ResumeScanningDevice(QTKDeviceId deviceId, DWORD a, DWORD b);
    QTKResultCode QTKSwitchToRecoveryMode();

    // --- Adoption, arrival posting, list operations (QTKSessionMgrAdoption.cpp) ---
    // Device-change thread only.

    // Fixes the info's device id (0xFFFF when none) and finds the phone's composite for a dual
    // configuration; needed is set when a new composite must hold the session.
    void PreInterfaceEnumProcess(const CQTKDeviceNotification& record, QTKDeviceSessionInfo& info,
                                 CQTKMultiSession*& composite, bool& needed);
    // 0 when the list (or the phone's composite) now holds the new session, or when it is the phone's
    // session already; 1 when refused, with the new session still the caller's to delete. A second
    // driver session of a phone that has one is dropped: with dropped given, it is deleted, *dropped
    // set and session set to the phone's own, through which the caller announces the interface.
    int AdoptSession(CQTKSession*& session, CQTKSession* newSession, QTKDeviceSessionInfo& info, bool needed,
                     bool* dropped = nullptr);
    // link: the arriving interface, remembered once its arrival was announced so that its removal
    // is announced too.
    void PostInterfaceArrival(QTKInterfaceType type, CQTKSession* session, CQTKSession* composite,
                              const CString& link = CString());
    // True, and forgotten, when the interface's arrival was announced.
    bool TakeAnnouncedArrival(const CString& link);
    // The device-ID manager's id for the record; 0xFFFF without one. knownTid: the record's TID when
    // the caller has found it already.
    static QTKDeviceId AllocDeviceId(const CQTKDeviceNotification& record, const CString& knownTid = CString());
    int InsertSession(CQTKSession* session);
    CQTKSession* PopSession(CQTKSessionListIterator& it);
    int DeleteSession(CQTKSessionListIterator& it);

    virtual ~CQTKSessionMgr() = default;

private:
    // --- State of start-up and the notification window ---
    // Starts the notification-window thread and waits (bounded) until its window listens.
    bool StartNotificationThread();
    // Ends a notification thread that the supervisor did not stop; joins it.
    void StopNotificationThread();
    // The start-up scans, run once the window listens (by the window's thread when it was late).
    void StartupScanWhenListening();
    void RunStartupScan();
    void NotifyWindowReady();

    std::atomic<CQTKUSBNotify*> m_pNotifyWnd{nullptr};
    std::atomic<HWND> m_notifyHwnd{nullptr};  // what stop requests post to; outlives the window object
    std::atomic<bool> m_notifyQuitRequested{false};
    UniqueHandle m_notifyThread;
    UniqueHandle m_notifyReady;               // set once the window exists (or could not be made)
    std::atomic<bool> m_scanByWindow{false};  // the start-up scan was left to the window's thread

    // --- State of the device services: switch modes, approvals, blank flash, interface events ---

    struct InterfaceEventRecord {
        QTKInterfaceType type = QTK_INTF_UNDEFINED;
        UniqueHandle event;  // automatic reset
    };
    // Runs fn(session) with a use of the device's session held; 7 when there is none.
    template <typename Fn>
    QTKResultCode WithSession(QTKDeviceId deviceId, Fn fn)
    {
        CQTKSessionListIterator it(m_sessionList);
        if (!it.FindByDeviceId(deviceId, true)) return QTK_ERR_DEVICE_NOT_FOUND;
        return fn(*it.GetSession());
    }
    QTKResultCode CollectInterfaces(QTKDeviceId deviceId, bool flashOnly, QTKHandle* handles, CString* names,
                                    int& count);
    // FindInterfaceHandle; with a switch's wait, 7 unless the device's session may be the phone it switched.
    QTKResultCode FindInterfaceHandleOf(QTKDeviceId deviceId, CString name, QTKHandle& handle,
                                        const CQTKInterfaceWaits::Wait* switched);
    QTKResultCode SetApproval(QTKDeviceId deviceId, bool process, const QTKNotifyStruct* notify, DWORD timeoutMs);
    bool IsApproved(QTKDeviceId deviceId);
    // Links the session at the front of the list with the iterator on it; false when no node can be made.
    bool LinkAtFront(CQTKSessionListIterator& it, CQTKSession* session);
    int AdoptIntoNewComposite(CQTKSession*& session, CQTKSession* newSession, QTKDeviceSessionInfo& info,
                              CQTKSessionListIterator* existing);

    CQTKCriticalSection m_switchModeLock;
    std::map<QTKDeviceId, std::int32_t> m_switchModes;  // 0xFFFF lives in m_defaultSwitchMode
    CQTKCriticalSection m_approvalLock;
    std::map<QTKDeviceId, bool> m_approvals;
    CQTKCriticalSection m_blankFlashLock;
    std::int32_t m_blankFlashTIROM = 0;
    CQTKCriticalSection m_interfaceEventLock;
    std::map<QTKDeviceId, InterfaceEventRecord> m_interfaceEvents;
    CQTKInterfaceWaits m_interfaceWaits;
    CQTKCriticalSection m_announcedLock;
    std::set<std::string> m_announcedLinks;  // lower case

    CQTKSessionMgr() = default;

    bool m_initialized = false;
    std::uint32_t m_flags = 0;
    std::int32_t m_defaultSwitchMode = 0x10000000;
    OSVERSIONINFOA m_osVersion{};
    CQTKSessionList m_sessionList;
};
