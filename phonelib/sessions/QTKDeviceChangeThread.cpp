// The device queue and the device-change thread: every arrival and removal is handled here, one at a time.
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKArrivalHandlers.h"
#include "phonelib/sessions/QTKHCDeviceArrival.h"
#include "phonelib/sessions/QTKPhoneLanes.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"
#include "platform/log/LogText.h"

#include <dbt.h>
#include <mmsystem.h>
#include <process.h>

#include <atomic>
#include <memory>
#include <new>

namespace {

std::atomic<CQTKSession*> g_dispatcher{nullptr};
// The device-change thread, joined by UnInitialize when the supervisor has not stopped it.
UniqueHandle g_thread;
// The queue time of the record this thread (the device-change thread or a phone lane) handles.
thread_local DWORD t_currentQueueTime = 0;
std::atomic<DWORD> g_threadId{0};

constexpr DWORD kStopWaitMs = 5000;
constexpr QTKInterfaceType kSilentRemovalType = 255;

using ArrivalHandler = int (*)(const CString& tid, CQTKDeviceNotification* n);

struct ClassHandler {
    const GUID* interfaceClass;
    ArrivalHandler handler;
};

// Tested in this order; a class not listed has no arrival handler.
const ClassHandler kArrivalHandlers[] = {
    {&qtk::GUID_DEVINTERFACE_DISK, qtk::arrival::HandleGeneric},
    {&qtk::GUID_DEVINTERFACE_IMAGE, qtk::arrival::HandleGeneric},
    {&qtk::GUID_GENERIC_PHONE_INTERFACE, qtk::arrival::HandleGeneric},
    {&qtk::GUID_DEVINTERFACE_HID, qtk::arrival::HandleGeneric},
    {&qtk::GUID_DEVINTERFACE_MODEM, qtk::arrival::HandleModem},
    {&qtk::GUID_PHONE_MODEM_1, qtk::arrival::HandleModem},
    {&qtk::GUID_PHONE_MODEM_2, qtk::arrival::HandleModem},
    {&qtk::GUID_PHONE_MODEM_3, qtk::arrival::HandleModem},
    {&qtk::GUID_PHONE_MODEM_4, qtk::arrival::HandleModem},
    {&qtk::GUID_SELECTIVE_SUSPEND_INTERFACE, qtk::arrival::HandleSelectiveSuspend},
    {&qtk::GUID_NDIS_LAN_CLASS, qtk::arrival::HandleBlan},
    {&qtk::GUID_R9V_DEVICE_INTERFACE, qtk::arrival::HandleR9V},
    {&qtk::GUID_DEVINTERFACE_COMPORT, qtk::arrival::HandleComPort},
    {&qtk::GUID_ADB_INTERFACE, qtk::arrival::HandleAdb},
};

void Log(std::int32_t level, const char* format, const char* text = nullptr)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, format, text);
}

ArrivalHandler HandlerForClass(const GUID& interfaceClass)
{
    for (const ClassHandler& entry : kArrivalHandlers)
        if (IsEqualGUID(*entry.interfaceClass, interfaceClass)) return entry.handler;
    return nullptr;
}

bool DeadlineNotPassed(DWORD deadline)
{
    return static_cast<LONG>(deadline - timeGetTime()) > 0;
}

// Filters, then handling; 1 when a handler took the record.
int ProcessQueuedRecord(CQTKDeviceNotification* record)
{
    if (QTKGetInitMode() == QTK_INITMODE_DETECTION) return CQTKSession::HandleDetectionNotification(record);
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || !mgr->IsWorkModeDetected(*record) || !mgr->IsDeviceToBeProcessed(*record)) {
        Log(QTK_LOG_NORMAL, "CQTKSession::DeviceChangeNotice - Ignored device (%s)",
            platform::LogText(record->m_name).GetString());
        return 0;
    }
    int handled = CQTKSession::HandleDeviceNotification(record);
    if (handled)
        if (CQTKSupervisor* sup = CQTKSupervisor::GetInstance()) sup->SendRefreshDeviceList(0);
    return handled;
}

// One record, on the device-change thread or on its phone's lane, under the work lock. QTK.ini and
// the device's hub and port are read once for all its steps.
void HandleQueuedRecord(CQTKDeviceNotification& record)
{
    CQTKSettings::Snapshot settings;
    CQTKUSBUtilities::PositionScope positions;
    t_currentQueueTime = record.m_queuedTime;
    int handled = 0;
    try {
        handled = ProcessQueuedRecord(&record);
    } catch (...) {
        Log(QTK_LOG_ERROR, "CQTKSession::DeviceChangeNotice - Exception (%s)",
            platform::LogText(record.m_name).GetString());
    }
    if (record.m_completionEvent && (handled || DeadlineNotPassed(record.m_deadline)))
        SetEvent(record.m_completionEvent.get());
}

}  // namespace

void CQTKSession::Initialize()
{
    if (g_dispatcher.load()) return;
    std::unique_ptr<CQTKSession> d(new (std::nothrow) CQTKSession());
    if (!d) {
        Log(QTK_LOG_ERROR, "CQTKSession::Initialize - Failed to create session instance");
        return;
    }
    d->m_pDeviceEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!d->m_pDeviceEvent) {
        Log(QTK_LOG_ERROR, "CQTKSession::Initialize - Failed to create m_pDeviceEvent");
        return;
    }
    d->m_pTermEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!d->m_pTermEvent) {
        Log(QTK_LOG_ERROR, "CQTKSession::Initialize - Failed to create m_pTermEvent");
        return;
    }
    unsigned threadId = 0;
    uintptr_t thread =
        _beginthreadex(nullptr, 0, &CQTKSession::DeviceChangeNotice, d.get(), CREATE_SUSPENDED, &threadId);
    if (!thread) {
        Log(QTK_LOG_ERROR, "CQTKSession::Initialize - Failed to create session instance");
        return;
    }
    g_thread.reset(reinterpret_cast<HANDLE>(thread));
    g_threadId = threadId;
    g_dispatcher = d.release();
    ResumeThread(g_thread.get());
}

void CQTKSession::UnInitialize()
{
    CQTKSession* d = g_dispatcher.load();
    if (!d) return;
    if (g_thread) {
        // Normally the supervisor has stopped the thread already; a library shut down without it
        // still must not free the queue under a running thread.
        SetEvent(d->m_pTermEvent.get());
        if (WaitForSingleObject(g_thread.get(), kStopWaitMs) != WAIT_OBJECT_0) {
            Log(QTK_LOG_ERROR, "CQTKSession::UnInitialize - DeviceChangeNotice still running");
            g_dispatcher = nullptr;
            g_thread.release();  // both are left to the process's end rather than freed under the thread
            return;
        }
        g_thread.reset();
    }
    g_dispatcher = nullptr;
    delete d;
}

CQTKSession* CQTKSession::GetDispatcher()
{
    return g_dispatcher.load();
}

bool CQTKSession::PushDeviceNotification(CQTKDeviceNotification* record)
{
    // A NULL record would make the thread take an entry without ever clearing its wake-up: refused.
    if (!record) return false;
    CQTKSingleLock queue(m_queueLock);
    record->m_queuedTime = timeGetTime();
    DeviceQ.push_back(record);
    return true;
}

void CQTKSession::SetDeviceEvent()
{
    if (m_pDeviceEvent) SetEvent(m_pDeviceEvent.get());
}

bool CQTKSession::QueueDeviceNotification(CQTKDeviceNotification* record)
{
    CQTKSession* d = g_dispatcher.load();
    if (!d || !d->PushDeviceNotification(record)) {
        delete record;
        return false;
    }
    d->SetDeviceEvent();
    return true;
}

int CQTKSession::StopDeviceChangeNotice()
{
    CQTKSession* d = g_dispatcher.load();
    if (!d) return 1;
    SetEvent(d->m_pTermEvent.get());
    return 0;
}

bool CQTKSession::IsDeviceChangeThread()
{
    return g_dispatcher.load() && (g_threadId.load() == GetCurrentThreadId() || qtk::lanes::IsLane());
}

DWORD CQTKSession::GetCurrentQueueTime()
{
    return t_currentQueueTime;
}

DWORD CQTKSession::GetReadyWaitTime(DWORD wantedMs)
{
    DWORD elapsed = timeGetTime() - t_currentQueueTime;
    return elapsed < wantedMs ? wantedMs - elapsed : 0;
}

unsigned __stdcall CQTKSession::DeviceChangeNotice(void* arg)
{
    auto* d = static_cast<CQTKSession*>(arg);
    // Refused while the library's threads stop: handle nothing.
    if (!CQTKSupervisor::OnThreadEntrance(&CQTKSession::StopDeviceChangeNotice)) SetEvent(d->m_pTermEvent.get());
    // Retries, pauses and waits of the handlers end with the thread's stop.
    qtk::threads::SetCurrentStopEvent(d->m_pTermEvent.get());
    HANDLE events[2] = {d->m_pTermEvent.get(), d->m_pDeviceEvent.get()};
    auto lanes = std::make_unique<qtk::lanes::CQTKPhoneLanes>(d->m_pTermEvent.get(), &HandleQueuedRecord);
    auto queued = [d] {
        CQTKSingleLock queue(d->m_queueLock);
        return d->DeviceQ.size();
    };
    auto take = [d] {
        CQTKSingleLock queue(d->m_queueLock);
        std::unique_ptr<CQTKDeviceNotification> record;
        if (!d->DeviceQ.empty()) {
            record.reset(d->DeviceQ.front());
            d->DeviceQ.pop_front();
        }
        return record;
    };
    for (;;) {
        size_t size = 0;
        {
            CQTKSingleLock queue(d->m_queueLock);
            size = d->DeviceQ.size();
            // Cleared only with the queue seen empty under its lock: a push after this sets it again.
            if (size == 0) ResetEvent(d->m_pDeviceEvent.get());
        }
        if (size == 0) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKSession::DeviceChangeNotice - DeviceQ size = (0)");
            WaitForMultipleObjects(2, events, FALSE, INFINITE);
        }
        size = queued();
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKSession::DeviceChangeNotice - DeviceQ size = (%i)", static_cast<int>(size));
        if (WaitForSingleObject(d->m_pTermEvent.get(), 0) == WAIT_OBJECT_0) break;

        std::unique_ptr<CQTKDeviceNotification> record = take();
        if (!record || lanes->Offer(record)) continue;
        CQTKSingleLock work(lanes->WorkLock());
        HandleQueuedRecord(*record);
    }

    Log(QTK_LOG_NORMAL, "CQTKSession::DeviceChangeNotice - m_pTermEvent triggered");
    if (!lanes->Stop(kStopWaitMs))
        static_cast<void>(
            lanes.release());  // a lane still runs: its state is left to the process's end, not freed under it
    // What is still queued is dropped.
    while (take()) {
    }
    // The events stay open with the dispatcher: producers and the stop callback may still set them.
    CQTKSupervisor::OnThreadExit();
    return 1;
}

int CQTKSession::HandleDeviceNotification(CQTKDeviceNotification* record)
{
    if (!CQTKSessionMgr::GetInstance() || !record) return 0;
    record->m_name.MakeLower();
    // The link carries the phone's USB serial number.
    Log(QTK_LOG_NORMAL, "CQTKSession::HandleDeviceNotification - %s", platform::LogText(record->m_name).GetString());
    const bool removal = record->m_event == QTK_EVENT_REMOVAL;
    if (IsEqualGUID(record->m_interfaceClass, qtk::GUID_DEVINTERFACE_USB_HUB)) {
        if (CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance()) ids->AddRemoveUSBHub(record->m_name, removal);
        return 0;
    }
    // Port names ("com5") carry no vendor.
    if (record->m_name.Find("com") < 0 && CQTKUSBUtilities::ValidateVendor(record->m_name) != QTK_OK) {
        Log(QTK_LOG_NORMAL, "CQTKSession::HandleDeviceNotification - Non Corvalin (%s)",
            platform::LogText(record->m_name).GetString());
        return 0;
    }
    CString tid;
    if (record->m_deviceType != DBT_DEVTYP_PORT && record->m_event == QTK_EVENT_ARRIVAL) {
        CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance();
        if (!ids || !ids->GetTIDForDevice(record->m_name, tid)) return 0;
    }

    ArrivalHandler handler = nullptr;
    if (record->m_event == QTK_EVENT_ARRIVAL) {
        if (CQTKUSBUtilities::FindIfDeviceExists(record->m_name) == QTK_ERR_DEVICE_NOT_FOUND) return 0;
        if (int kind = qtk::tesmar::GetTesmarKind(record)) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKSession::HandleDeviceNotification - Tesmar device = (%d)", kind);
            if (qtk::tesmar::IsTesmarDeviceAccepted(record->m_name, tid, kind))
                handler = &CQTKSession::HandleHCDeviceArrival;
        } else {
            handler = HandlerForClass(record->m_interfaceClass);
        }
        Log(QTK_LOG_NORMAL, "CQTKSession::HandleDeviceNotification - Arrival");
    } else if (removal) {
        handler = &CQTKSession::DeviceRemoval;
        Log(QTK_LOG_NORMAL, "CQTKSession::HandleDeviceNotification - Removal");
    }
    if (!handler) return 0;
    Log(QTK_LOG_NORMAL, "|iNOTIFY| <-");
    int result = handler(tid, record);
    Log(QTK_LOG_NORMAL, "|iNOTIFY| ->");
    return result;
}

int CQTKSession::DeviceRemoval(const CString&, CQTKDeviceNotification* record)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || !record) return 0;
    if (CQTKUSBConfigMgr* switches = CQTKUSBConfigMgr::GetInstance()) switches->SignalSwitchEvent(record->m_name);
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = it.FindByInterface(record->m_name, true) ? it.GetSession() : nullptr;
    if (!session) {
        Log(QTK_LOG_WARNING, "DeviceRemoval - Interface NOT found (%s)", platform::LogText(record->m_name).GetString());
        return 0;
    }
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    session->RemoveInterfaceByName(record->m_name, type);
    QTKDeviceId deviceId = session->GetDeviceId();
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "DeviceRemoval - Removed %s, intf = (%d)",
           platform::LogText(record->m_name).GetString(), type);
    // A phone switching its configuration loses its interfaces on the way; they are not announced
    // unless the application asked for the intermediate ones. An interface whose arrival was
    // announced always has its removal announced.
    const bool announced = mgr->TakeAnnouncedArrival(record->m_name);
    bool quietSwitch = !announced && session->IsBusy() && CQTKSessionMgr::GetPostIntermediateIntf() == 0;
    if (type != kSilentRemovalType && !quietSwitch)
        if (CQTKMsgDispatcher* disp = CQTKMsgDispatcher::GetInstance())
            disp->PostNotification(WM_QTK_DEVICE_REMOVAL, deviceId, type);
    if (session->GetInterfaceCount() == 0) {
        Log(QTK_LOG_NORMAL, "DeviceRemoval - All interfaces removed");
        mgr->DeleteSession(it);
    }
    return 1;
}
