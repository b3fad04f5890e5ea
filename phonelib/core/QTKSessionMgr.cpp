// Session manager start-up, start-up scans, work modes, the notification-window thread and shutdown.
#include "phonelib/core/QTKSessionMgr.h"

#include "phonelib/core/QTKCallGate.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSentMessageWait.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBNotify.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "phonelib/sessions/QTKPhoneLanes.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/device/DeviceApi.h"
#include "platform/win/OsVersion.h"

#include <winsock2.h>
#include <process.h>

#include <atomic>
#include <memory>
#include <new>

namespace {
std::atomic<CQTKSessionMgr*> g_manager{nullptr};

// Held while the manager is made or freed, so that it is made once and freed once; readers of the
// pointer do not take it. Never destroyed: a stop may come while the process runs its exit-time
// destructors.
CQTKCriticalSection& InstanceLock()
{
    static CQTKCriticalSection* lock = new CQTKCriticalSection;
    return *lock;
}

std::atomic<std::int32_t> g_postIntermediateIntf{0};
// Whether arrivals of work mode 0..3 are handled; 1 ordinary, 2 behind the PC-card host controller.
std::atomic<bool> g_workModes[4] = {true, true, true, true};

constexpr const char* kPcCardHostController = "FOMA Q7730 USB Host Controller";
constexpr std::int32_t kSwitchModeNoModemScan = 0x10000003;
// Bounds the start-up wait for the notification window and the join of its thread.
constexpr DWORD kNotifyThreadWaitMs = 5000;

bool WantsSockets(std::uint32_t flags)
{
    return (flags & (QTK_INIT_SOCKETS | QTK_INIT_SCAN_BLAN)) != 0;
}

void Log(std::int32_t level, const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "%s", text);
}

// What the device-ID manager learns about sessions: read from the manager's list.
class SessionListDirectory : public IQTKSessionDirectory {
public:
    explicit SessionListDirectory(CQTKSessionList& list) : m_list(list) {}
    bool FindDeviceIdByTID(const CString& tid, QTKDeviceId& id, std::vector<bool>& inUse) override
    {
        // Ids of arrivals that a phone lane is handling count as held.
        if (qtk::lanes::FindHeldDeviceId(tid, id)) return true;
        qtk::lanes::MarkHeldDeviceIds(inUse);
        CQTKSessionListIterator it(m_list);
        return it.FindWhere(true, [&](CQTKSession& s) {
            if (s.GetTID() == tid) {
                id = s.GetDeviceId();
                return true;
            }
            inUse[s.GetDeviceId()] = true;
            return false;
        });
    }
    void MarkDeviceIdsInUse(std::vector<bool>& inUse) override
    {
        qtk::lanes::MarkHeldDeviceIds(inUse);
        CQTKSessionListIterator it(m_list);
        it.FindWhere(true, [&](CQTKSession& s) {
            inUse[s.GetDeviceId()] = true;
            return false;
        });
    }

private:
    CQTKSessionList& m_list;
};

// The classes of the start-up scan, in scan order; the modem group may be left out.
struct ScanClass {
    const GUID* interfaceClass;
    bool modemGroup;
};
const ScanClass kStartupScan[] = {
    {&qtk::GUID_SELECTIVE_SUSPEND_INTERFACE, false},
    {&qtk::GUID_DEVINTERFACE_MODEM, true},
    {&qtk::GUID_PHONE_MODEM_2, true},
    {&qtk::GUID_DEVINTERFACE_COMPORT, true},
    {&qtk::GUID_PHONE_MODEM_1, true},
    {&qtk::GUID_PHONE_MODEM_4, true},
    {&qtk::GUID_HC_MODEM_INTERFACE, true},
    {&qtk::GUID_R9V_DEVICE_INTERFACE, false},
    {&qtk::GUID_GENERIC_PHONE_INTERFACE, false},
    {&qtk::GUID_DEVINTERFACE_DISK, false},
    {&qtk::GUID_DEVINTERFACE_IMAGE, false},
    {&qtk::GUID_DEVINTERFACE_HID, false},
    {&qtk::GUID_ADB_INTERFACE, false},
};
// The manager's session list as the device-ID manager sees it; lives with the manager.
std::unique_ptr<SessionListDirectory> g_sessionDirectory;
}  // namespace

CQTKSessionMgr* CQTKSessionMgr::GetInstance()
{
    return g_manager.load();
}

std::int32_t CQTKSessionMgr::GetPostIntermediateIntf()
{
    return g_postIntermediateIntf.load();
}

bool CQTKSessionMgr::IsXPOrLater() const
{
    return (m_osVersion.dwMajorVersion == 5 && m_osVersion.dwMinorVersion != 0) || m_osVersion.dwMajorVersion > 5;
}

QTKResultCode CQTKSessionMgr::Initialize(std::uint32_t flags, std::int32_t defaultSwitchMode, std::int32_t deviceIdMode)
{
    const bool noThread = (flags & QTK_INIT_NO_THREAD) != 0;
    CQTKSingleLock instance(InstanceLock());
    CQTKSessionMgr* mgr = g_manager.load();
    if (mgr) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - Already initialized");
    } else {
        mgr = new (std::nothrow) CQTKSessionMgr();
        if (!mgr) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - No memory");
            return QTK_ERR_NO_MEMORY;
        }
        qtk::gate::Open();
        g_manager = mgr;
        CQTKSession::Initialize();
        mgr->m_flags = flags;
        mgr->m_initialized = true;
        g_sessionDirectory = std::make_unique<SessionListDirectory>(mgr->m_sessionList);
        CQTKDeviceIdMgr::SetSessionDirectory(g_sessionDirectory.get());
        if (!noThread && (flags & (QTK_INIT_SCAN_USB | QTK_INIT_NOTIFY_WINDOW))) mgr->StartNotificationThread();
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - OK");
    }

    platform::OsVersion v = platform::GetOsVersion();
    if (v.major == 0) return QTK_ERR_FAILED;
    mgr->m_osVersion.dwOSVersionInfoSize = sizeof(mgr->m_osVersion);
    mgr->m_osVersion.dwMajorVersion = v.major;
    mgr->m_osVersion.dwMinorVersion = v.minor;
    mgr->m_osVersion.dwBuildNumber = v.build;
    mgr->m_osVersion.dwPlatformId = v.platformId;

    mgr->m_defaultSwitchMode = defaultSwitchMode;
    mgr->LoadExtWorkMode();

    if (WantsSockets(mgr->m_flags)) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "QTKSessionMgr::Initialize - Socket error");
            return QTK_ERR_SOCKET;
        }
    }

    QTKResultCode ids = CQTKDeviceIdMgr::Initialize(deviceIdMode);
    if (ids == QTK_OK && !noThread) {
        int post = 0;
        const int fallback = 0;
        CQTKSettings::GetIntWithDefault("Configuration", "PostIntermediateIntf", &fallback, post);
        g_postIntermediateIntf = post;
        mgr->StartupScanWhenListening();
    }
    return ids;
}

void CQTKSessionMgr::RunStartupScan()
{
    if (m_flags & QTK_INIT_SCAN_USB) ScanForAllUSBDevices();
    if (m_flags & QTK_INIT_SCAN_BLAN) ScanForDeviceInterface(qtk::GUID_NDIS_LAN_CLASS, true);
}

// A phone found by a scan before the window listens and gone before it does would never be seen to
// go: a window that is late (a loaded machine) scans itself once it listens.
void CQTKSessionMgr::StartupScanWhenListening()
{
    auto done = [](const UniqueHandle& h) { return WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0; };
    if (!m_notifyThread || !m_notifyReady || done(m_notifyReady) || done(m_notifyThread)) {
        RunStartupScan();
        return;
    }
    Log(QTK_LOG_WARNING,
        "CQTKSessionMgr::Initialize - The notification window does not listen yet: it scans once it does");
    m_scanByWindow = true;
    // It may have begun to listen (or ended) since the check: then one of the two takes the scan.
    if ((done(m_notifyReady) || done(m_notifyThread)) && m_scanByWindow.exchange(false)) RunStartupScan();
}

// On the window's thread once the window listens (or could not be made): the start waits no more, and
// a start-up scan left to the window runs now.
void CQTKSessionMgr::NotifyWindowReady()
{
    SetEvent(m_notifyReady.get());
    if (m_scanByWindow.exchange(false)) RunStartupScan();
}

QTKResultCode CQTKSessionMgr::UnInitialize()
{
    CQTKSingleLock instance(InstanceLock());
    CQTKSessionMgr* mgr = g_manager.load();
    // The window (and its boot-ROM workers) queue records: stopped before the queue is freed.
    if (mgr && mgr->m_initialized) mgr->StopNotificationThread();
    CQTKSession::UnInitialize();
    if (mgr && mgr->m_initialized) {
        bool sockets = WantsSockets(mgr->m_flags);
        CQTKDeviceIdMgr::SetSessionDirectory(nullptr);
        g_sessionDirectory.reset();
        g_manager = nullptr;
        delete mgr;
        if (sockets) WSACleanup();
    }
    return QTK_OK;
}

CQTKSession* CQTKSessionMgr::GetSessionByDeviceId(QTKDeviceId deviceId)
{
    CQTKSessionListIterator it(m_sessionList);
    return it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
}

// --- Scans ------------------------------------------------------------------------------------

void CQTKSessionMgr::ScanForAllUSBDevices()
{
    Log(QTK_LOG_NORMAL, "CQTKSessionMgr::ScanForAllUSBDevices");
    const bool skipModems = m_defaultSwitchMode == kSwitchModeNoModemScan;
    for (const ScanClass& entry : kStartupScan)
        if (!(skipModems && entry.modemGroup)) ScanForDeviceInterface(*entry.interfaceClass, true);
}

void CQTKSessionMgr::GetDeviceInterfaceList(const GUID& interfaceClass, CStringArray& links, bool validate)
{
    CStringArray present;
    qtk::usb::ListPresentInterfaces(interfaceClass, nullptr, present);
    links.RemoveAll();
    for (const CString& link : present)
        if (!validate || CQTKUSBUtilities::ValidateVendor(link) == QTK_OK) links.Add(link);
    SetLastError(0);
}

bool CQTKSessionMgr::ScanForDeviceInterface(const GUID& interfaceClass, bool validate)
{
    CStringArray links;
    GetDeviceInterfaceList(interfaceClass, links, validate);
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "GUID[1] = %08lx, size = (%d)",
           static_cast<unsigned long>(interfaceClass.Data1), static_cast<int>(links.GetSize()));
    bool queued = false;
    for (const CString& link : links) {
        auto* record = new (std::nothrow) CQTKDeviceNotification();
        if (!record) {
            Log(QTK_LOG_ERROR, "CQTKSessionMgr::ScanForDeviceInterface - No memory");
            return false;
        }
        record->m_event = QTK_EVENT_ARRIVAL;
        record->m_interfaceClass = interfaceClass;
        record->m_name = link;
        queued = CQTKSession::QueueDeviceNotification(record) || queued;
    }
    return queued;
}

// --- Work modes -------------------------------------------------------------------------------

int CQTKSessionMgr::LoadExtWorkMode()
{
    CString token;
    const bool detectList = CQTKSettings::GetToken("EXT_WORK_MODE", "Detect", 0, token) == QTK_OK;
    const bool byDefault = !detectList;
    const char* listKey = detectList ? "Detect" : "Ignore";
    for (auto& entry : g_workModes) entry = byDefault;
    for (int i = 0; CQTKSettings::GetToken("EXT_WORK_MODE", listKey, i, token) == QTK_OK; ++i) {
        int mode = CQTKSettings::ToInt(token);
        if (mode == 1 || mode == 2) g_workModes[mode] = !byDefault;
    }
    return 0;
}

int CQTKSessionMgr::GetWorkMode(const CQTKDeviceNotification& record)
{
    CString id;
    DEVINST node = 0;
    if (CQTKUSBUtilities::GetDeviceInstanceID(record.m_name, id) != QTK_OK ||
        CQTKUSBUtilities::GetDevInst(id, node) != QTK_OK)
        return 1;
    DEVINST parent = 0;
    while (platform::device::Api().CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
        node = parent;
        CString parentId;
        CString description;
        if (qtk::usb::ReadNodeId(node, parentId) && parentId.Find("pcmcia") == 0 &&
            qtk::usb::ReadNodeText(node, CM_DRP_DEVICEDESC, description) &&
            description.CompareNoCase(kPcCardHostController) == 0)
            return 2;
    }
    return 1;
}

bool CQTKSessionMgr::IsWorkModeDetected(const CQTKDeviceNotification& record) const
{
    if (record.m_event != QTK_EVENT_ARRIVAL) return true;
    return g_workModes[GetWorkMode(record)].load();
}

// --- The notification-window thread -----------------------------------------------------------

bool CQTKSessionMgr::StartNotificationThread()
{
    m_notifyQuitRequested = false;
    m_notifyReady.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    uintptr_t thread = _beginthreadex(nullptr, 0, &CQTKSessionMgr::NotificationThread, this, 0, nullptr);
    if (!thread) return false;
    m_notifyThread.reset(reinterpret_cast<HANDLE>(thread));
    // Devices plugged right after start-up must find the window listening.
    HANDLE waits[2] = {m_notifyReady.get(), m_notifyThread.get()};
    qtk::threads::WaitTakingSentMessages(m_notifyReady ? 2 : 1, m_notifyReady ? waits : waits + 1, kNotifyThreadWaitMs);
    return true;
}

void CQTKSessionMgr::StopNotificationThread()
{
    if (!m_notifyThread) return;
    if (WaitForSingleObject(m_notifyThread.get(), 0) == WAIT_TIMEOUT) {
        m_notifyQuitRequested = true;
        if (HWND hwnd = m_notifyHwnd.load()) PostMessageA(hwnd, WM_QUIT, 0, 0);
        // Its last log lines may go to a window of the stopping thread.
        if (qtk::threads::WaitTakingSentMessages(m_notifyThread.get(), kNotifyThreadWaitMs) == WAIT_TIMEOUT)
            Log(QTK_LOG_ERROR, "CQTKSessionMgr::UnInitialize - Notification thread still running");
    }
    m_notifyThread.reset();
}

int CQTKSessionMgr::TerminateNotificationThread()
{
    CQTKSessionMgr* mgr = g_manager.load();
    if (!mgr || !mgr->m_initialized) return 1;
    // The flag covers a stop that comes before the window exists: the thread then never loops.
    mgr->m_notifyQuitRequested = true;
    if (HWND hwnd = mgr->m_notifyHwnd.load()) PostMessageA(hwnd, WM_QUIT, 0, 0);
    return 0;
}

unsigned __stdcall CQTKSessionMgr::NotificationThread(void* arg)
{
    auto* mgr = static_cast<CQTKSessionMgr*>(arg);
    // Refused while the library's threads stop: the window is never made.
    const bool registered = CQTKSupervisor::OnThreadEntrance(&CQTKSessionMgr::TerminateNotificationThread);
    if (mgr && g_manager.load() && registered) {
        try {
            std::unique_ptr<CQTKUSBNotify> wnd(new (std::nothrow) CQTKUSBNotify());
            HWND hwnd = wnd ? wnd->GetSafeHwnd() : nullptr;
            if (hwnd) {
                mgr->m_pNotifyWnd = wnd.get();
                mgr->m_notifyHwnd = hwnd;
                mgr->NotifyWindowReady();
                MSG msg;
                while (!mgr->m_notifyQuitRequested && GetMessageA(&msg, hwnd, 0, 0) > 0) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
                wnd->UnregisterNotification();
                wnd->DestroyWindow();
                mgr->m_pNotifyWnd = nullptr;
                mgr->m_notifyHwnd = nullptr;
                // The window's end joins its boot-ROM workers, which may outlast the bounded stop
                // wait; the manager may be gone by then, so it is not touched after this.
                wnd.reset();
            } else {
                mgr->NotifyWindowReady();
            }
        } catch (...) {
            Log(QTK_LOG_ERROR, "CQTKSessionMgr::NotificationThread - Exception");
        }
    } else if (mgr) {
        SetEvent(mgr->m_notifyReady.get());
    }
    CQTKSupervisor::OnThreadExit();
    return 1;
}
