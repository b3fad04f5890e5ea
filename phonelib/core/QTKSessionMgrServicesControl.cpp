// Session manager device services: switch modes, approvals, queued device changes, interface events,
// network-device checks and device control.
#include "phonelib/core/QTKSessionMgr.h"

#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKHostControllerSwitch.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSession.h"

#include <mmsystem.h>

#include <algorithm>
#include <new>

namespace {

constexpr QTKDeviceId kInterfaceEventIdLimit = 2000;

void Log(std::int32_t level, const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "%s", text);
}

// 0 with the session that talks over sockets: the session itself, or a composite's network sub-session.
QTKResultCode GetNetworkSession(CQTKSession* session, CQTKBlanSocketSession** network)
{
    if (!session || !network) return QTK_ERR_DEVICE_NOT_FOUND;
    *network = nullptr;
    if (session->GetSessionType() == QTK_SESSION_MULTI) {
        if (!static_cast<CQTKMultiSession*>(session)->GetSessionByType(QTK_SESSION_BLAN, &session))
            return QTK_ERR_NOT_BLAN;
    }
    if (session->GetConnectionKind() != QTK_CONNECTION_TCP) return QTK_ERR_NOT_BLAN;
    *network = dynamic_cast<CQTKBlanSocketSession*>(session);
    return *network ? QTK_OK : QTK_ERR_NOT_BLAN;
}

}  // namespace

void CQTKSessionMgr::SetSwitchMode(std::int32_t mode, QTKDeviceId deviceId)
{
    CQTKSingleLock lock(m_switchModeLock);
    if (deviceId == QTK_NO_DEVICE_ID)
        m_defaultSwitchMode = mode;
    else
        m_switchModes[deviceId] = mode;
}

std::int32_t CQTKSessionMgr::GetSwitchMode(QTKDeviceId deviceId)
{
    CQTKSingleLock lock(m_switchModeLock);
    auto it = m_switchModes.find(deviceId);
    return it != m_switchModes.end() ? it->second : m_defaultSwitchMode;
}

QTKResultCode CQTKSessionMgr::EnableBlankFlashTIROM(BYTE enable)
{
    CQTKSingleLock lock(m_blankFlashLock);
    m_blankFlashTIROM = enable != 0 ? 1 : 0;
    return QTK_OK;
}

bool CQTKSessionMgr::IsBlankFlashTIROMEnabled()
{
    CQTKSingleLock lock(m_blankFlashLock);
    return m_blankFlashTIROM == 1;
}

bool CQTKSessionMgr::IsDeviceToBeProcessed(const CQTKDeviceNotification& record)
{
    if (IsEqualGUID(record.m_interfaceClass, qtk::GUID_DEVINTERFACE_USB_HUB)) return true;
    if (QTKGetInitMode() != QTK_INITMODE_APPROVE) return true;
    // A device that is gone has no USB position left to allocate an id from; its sessions must still
    // lose the interface.
    if (record.m_event != QTK_EVENT_ARRIVAL) return true;
    if (record.m_deviceId != QTK_NO_DEVICE_ID && IsApproved(record.m_deviceId)) return true;
    return IsApproved(AllocDeviceId(record));
}

bool CQTKSessionMgr::IsApproved(QTKDeviceId deviceId)
{
    CQTKSingleLock lock(m_approvalLock);
    auto it = m_approvals.find(deviceId);
    return it != m_approvals.end() && it->second;
}

QTKResultCode CQTKSessionMgr::SetApproval(QTKDeviceId deviceId, bool process, const QTKNotifyStruct* notify,
                                          DWORD timeoutMs)
{
    {
        CQTKSingleLock lock(m_approvalLock);
        m_approvals[deviceId] = process;
    }
    if (notify && !ProcessDeviceNotification(notify, true, timeoutMs)) return QTK_ERR_PROCESS_DEVICE;
    return QTK_OK;
}

QTKResultCode CQTKSessionMgr::ProcessDevice(QTKDeviceId deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs)
{
    return SetApproval(deviceId, true, notify, timeoutMs);
}

QTKResultCode CQTKSessionMgr::IgnoreDevice(QTKDeviceId deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs)
{
    return SetApproval(deviceId, false, notify, timeoutMs);
}

DWORD CQTKSessionMgr::NotificationWaitMs(DWORD timeoutMs)
{
    return std::max(timeoutMs, kMinNotificationWaitMs);
}

bool CQTKSessionMgr::ProcessDeviceNotification(const QTKNotifyStruct* notify, bool wait, DWORD timeoutMs)
{
    if (!notify) {
        Log(QTK_LOG_NORMAL, "CQTKSessionMgr::ProcessDeviceNotification - pNotifyStruct = NULL");
        return false;
    }
    if (notify->event == 1 && !notify->symbolicName && notify->deviceId != QTK_NO_DEVICE_ID) {
        CQTKSessionListIterator it(m_sessionList);
        if (!it.FindByDeviceId(notify->deviceId, true)) return false;
        it.GetSession()->RemoveAllInterfaces();
        DeleteSession(it);
        return true;
    }
    UniqueHandle handled;
    if (wait) {
        handled.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!handled) return false;
    }
    auto* record = new (std::nothrow) CQTKDeviceNotification();
    if (!record) {
        Log(QTK_LOG_NORMAL, "CQTKSessionMgr::ProcessDeviceNotification - No memory");
        return false;
    }
    record->m_event = notify->event != 0 ? QTK_EVENT_REMOVAL : QTK_EVENT_ARRIVAL;
    record->m_interfaceClass = notify->interfaceClass;
    if (notify->symbolicName) record->m_name = notify->symbolicName;
    record->m_deviceId = notify->deviceId;
    record->m_deviceType = notify->deviceType;
    // The call's time-out, not the record's: QTKProcessDevice and QTKIgnoreDevice pass their own.
    // The device-change thread compares deadlines with timeGetTime.
    record->m_deadline = timeGetTime() + timeoutMs;
    if (wait && !record->SetCompletionEvent(handled.get())) {
        delete record;
        return false;
    }
    Log(QTK_LOG_NORMAL, "CQTKSessionMgr::ProcessDeviceNotification - Adding device to the queue");
    if (!CQTKSession::QueueDeviceNotification(record)) return false;
    if (!wait) return true;
    return qtk::threads::WaitForLibraryThreads(handled.get(), NotificationWaitMs(timeoutMs)) == WAIT_OBJECT_0;
}

HANDLE CQTKSessionMgr::RegisterInterfaceForEvent(QTKDeviceId deviceId, QTKInterfaceType type)
{
    if (deviceId >= kInterfaceEventIdLimit) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::RegisterInterfaceForEvent - Invalid DeviceId");
        return nullptr;
    }
    if (type == QTK_INTF_UNDEFINED) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::RegisterInterfaceForEvent - Invalid interface");
        return nullptr;
    }
    CQTKSingleLock lock(m_interfaceEventLock);
    auto found = m_interfaceEvents.find(deviceId);
    if (found == m_interfaceEvents.end()) {
        UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!event) {
            Log(QTK_LOG_ERROR, "CQTKSession::RegisterInterfaceForEvent - No memory");
            return nullptr;
        }
        try {
            found = m_interfaceEvents.emplace(deviceId, InterfaceEventRecord{}).first;
        } catch (const std::bad_alloc&) {
            Log(QTK_LOG_ERROR, "CQTKSessionMgr::RegisterInterfaceForEvent - No memory");
            return nullptr;
        }
        found->second.event = std::move(event);
    }
    InterfaceEventRecord& record = found->second;
    ResetEvent(record.event.get());
    record.type = type;
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CQTKSessionMgr::RegisterInterfaceForEvent - Set. Intf = (%d)", type);
    return record.event.get();
}

void CQTKSessionMgr::CheckForInterfaceEvent(QTKDeviceId deviceId, QTKInterfaceType type, CQTKSession* session)
{
    if (deviceId >= kInterfaceEventIdLimit) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::CheckForInterfaceEvent - Invalid DeviceId");
        return;
    }
    if (type == QTK_INTF_UNDEFINED) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::CheckForInterfaceEvent - Invalid interface");
        return;
    }
    m_interfaceWaits.NoteArrival(deviceId, session, type);
    CQTKSingleLock lock(m_interfaceEventLock);
    auto it = m_interfaceEvents.find(deviceId);
    if (it == m_interfaceEvents.end() || it->second.type != type) return;
    SetEvent(it->second.event.get());
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CQTKSessionMgr::CheckForInterfaceEvent - Got! Intf = (%d)", type);
}

QTKResultCode CQTKSessionMgr::GetBLANDeviceIPAddress(QTKDeviceId deviceId, CString& address)
{
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        CQTKBlanSocketSession* network = nullptr;
        QTKResultCode r = GetNetworkSession(&s, &network);
        if (r != QTK_OK) return r;
        address = network->GetPhoneIP();
        return QTK_OK;
    });
}

QTKResultCode CQTKSessionMgr::GetBLANDevicePortNumber(QTKDeviceId deviceId, const CString& service, int& port)
{
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        CQTKBlanSocketSession* network = nullptr;
        QTKResultCode r = GetNetworkSession(&s, &network);
        return r != QTK_OK ? r : network->GetPortNumber(service, port);
    });
}

QTKResultCode CQTKSessionMgr::SetBLANPortStaus(QTKDeviceId deviceId, const QTKBLANPortStatusList& portStatus)
{
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        CQTKBlanSocketSession* network = nullptr;
        QTKResultCode r = GetNetworkSession(&s, &network);
        if (r != QTK_OK) return r;
        if (!CQTKBlanSocketSession::SetBLANPortStaus(deviceId, portStatus)) {
            Log(QTK_LOG_NORMAL, "CQTKSessionMgr::SetBLANPortStaus - Update port status failed");
            return QTK_ERR_INI_WRITE;
        }
        return network->Reconnect(portStatus);
    });
}

QTKResultCode CQTKSessionMgr::ReleaseDevice(QTKDeviceId deviceId)
{
    CQTKSessionListIterator it(m_sessionList);
    if (!it.FindByDeviceId(deviceId, true)) return QTK_ERR_DEVICE_NOT_FOUND;
    it.GetSession()->RemoveAllInterfaces();
    DeleteSession(it);
    return QTK_OK;
}

QTKResultCode CQTKSessionMgr::OpenDevice(QTKDeviceId deviceId)
{
    return WithSession(deviceId, [](CQTKSession& s) { return s.SuspendScanningDevice(0); });
}

QTKResultCode CQTKSessionMgr::SuspendScanningDevice(QTKDeviceId deviceId)
{
    return WithSession(deviceId, [](CQTKSession& s) { return s.SuspendScanningDevice(1); });
}

QTKResultCode CQTKSessionMgr::WaitforDevice(QTKDeviceId deviceId, DWORD a, DWORD b)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.WaitforDevice(a, b); });
}

QTKResultCode CQTKSessionMgr::ResumeScanningDevice(QTKDeviceId deviceId, DWORD a, DWORD b)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.ResumeScanningDevice(a, b); });
}

QTKResultCode CQTKSessionMgr::QTKSwitchToRecoveryMode()
{
    CQTKHostControllerSwitch controller;
    if (!controller.FindController()) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::QTKSwitchToRecoveryMode - Failed HCD Detection");
        return QTK_ERR_HCD_DETECTION;
    }
    if (CQTKUSBUtilities::ValidateHCDFlashDevice(controller.DevicePath(), "Corvalin Flash Interface") == QTK_OK) {
        Log(QTK_LOG_NORMAL,
            "CQTKSessionMgr::QTKSwitchToRecoveryMode - Device in Flash Mode. Not sending Recovery Mode");
        return QTK_ERR_ALREADY_FLASH;
    }
    if (!controller.Open()) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::QTKSwitchToRecoveryMode - Unable to open driver instance");
        return QTK_ERR_FAILED;
    }
    // A phone whose port never went has not taken the command: that is no success.
    const bool sent = controller.SwitchToRecovery();
    controller.Close();
    if (!sent) {
        Log(QTK_LOG_ERROR, "CQTKSessionMgr::QTKSwitchToRecoveryMode - Failed to send Recovery Command");
        return QTK_ERR_FAILED;
    }
    Log(QTK_LOG_NORMAL, "CQTKSessionMgr::QTKSwitchToRecoveryMode - Successfully sent Recovery Command");
    return QTK_OK;
}
