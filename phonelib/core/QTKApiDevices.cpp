// Entry points of the device family: device changes, the device list, per-device control.
#include "phonelib/core/QTKApiManager.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "platform/log/LogText.h"

namespace {

// Forwards device changes, the device list and per-device control to the session manager, and
// finds a device from a hub name and port. Most entries use QTKForwardToManager, which supplies
// the manager; QTKNotifyOnDeviceChange goes through QTKForwardEntry and fetches it itself. The hub
// lookup matches the name against the hub interface links, asks the device id manager for that
// hub's TID, adds the port and searches the session list for the result. LogApi writes the
// lookup's lines, with no device id attached.
void LogApi(int level, const char* format, const char* text, int value = 0)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_API, format, text, value);
}

// The device id of the session at the hub's port, 0xFFFF when there is none.
QTKDeviceId DeviceIdAtHubPort(CQTKSessionMgr& mgr, const CString& hubLink, int port, CString& tid)
{
    CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance();
    CString hubTid;
    // Leaves tid empty, so the caller's closing log line shows no TID when the hub itself is
    // unknown.
    if (!ids || !ids->GetTIDForDevice(hubLink, hubTid) || hubTid.IsEmpty()) return QTK_NO_DEVICE_ID;
    // A device's TID is its hub's TID plus the port: hub 1.2 with port 3 is searched for as 1.2.3.
    tid.Format("%s.%d", hubTid.GetString(), port);
    // Read the id while the list use keeps the session alive.
    CQTKSessionListIterator it(mgr.GetSessionList());
    return it.FindByTID(tid, true) ? it.GetSession()->GetDeviceId() : QTK_NO_DEVICE_ID;
}

}  // namespace

extern "C" QTKResultCode QTKNotifyOnDeviceChange(const QTKNotifyStruct* notify)
{
    return QTKForwardEntry("QTKNotifyOnDeviceChange", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        if (!notify) return QTK_ERR_INVALID_PARAMETER;
        // The manager needs no null test: QTKForwardEntry runs this only while the manager exists,
        // and holds the gate so that it stays. The bool result becomes QTK_OK or QTK_ERR_FAILED.
        return CQTKSessionMgr::GetInstance()->ProcessDeviceNotification(notify, notify->wait != 0, notify->timeoutMs)
                   ? QTK_OK
                   : QTK_ERR_FAILED;
    });
}

extern "C" QTKResultCode QTKGetDeviceList(CArray<QTKDeviceId>* ids)
{
    return QTKForwardToManager("QTKGetDeviceList", QTK_NO_DEVICE_ID, [&](CQTKSessionMgr& mgr, QTKDeviceId) {
        return ids ? mgr.GetDeviceList(*ids) : QTK_ERR_INVALID_PARAMETER;
    });
}

// Returns QTK_OK even when the hub or the device is not found; callers must compare the id with
// QTK_NO_DEVICE_ID. A null deviceId is accepted, and the result is then only logged.
extern "C" QTKResultCode QTKGetDeviceIDFromHubandPort(CString hubName, std::uint8_t port, QTKDeviceId* deviceId)
{
    return QTKForwardToManager("QTKGetDeviceIDFromHubandPort", QTK_NO_DEVICE_ID, [&](CQTKSessionMgr& mgr, QTKDeviceId) {
        QTKDeviceId found = QTK_NO_DEVICE_ID;
        // Both sides are lowered, so case does not matter. The name came by value, so the caller's
        // string is untouched.
        hubName.MakeLower();
        CStringArray hubs;
        CQTKSessionMgr::GetDeviceInterfaceList(qtk::GUID_DEVINTERFACE_USB_HUB, hubs, false);
        int match = -1;
        // Stops at the first hub whose link contains the name, so a name that fits several hubs
        // yields the earliest in the list.
        for (int i = 0; i < hubs.GetSize() && match < 0; ++i) {
            // Lowers a copy, because hubs[match] is later passed to the TID lookup and the log in
            // its original case.
            CString link = hubs[i];
            if (link.MakeLower().Find(hubName) >= 0) match = i;
        }
        CString tid;
        if (match < 0) {
            LogApi(QTK_LOG_ERROR, "QTKGetDeviceIDFromHubandPort - Invalid HubName (%s)", platform::LogText(hubName));
        } else {
            LogApi(QTK_LOG_NORMAL, "QTKGetDeviceIDFromHubandPort - HubName = (%s)", platform::LogText(hubs[match]));
            found = DeviceIdAtHubPort(mgr, hubs[match], port, tid);
        }
        if (deviceId) *deviceId = found;
        LogApi(QTK_LOG_NORMAL, "QTKGetDeviceIDFromHubandPort - (%s, %d)", tid, found);
        return QTK_OK;
    });
}

extern "C" QTKResultCode QTKGetDevConnectivityInfo(const QTKDeviceId* deviceId, std::uint32_t* info)
{
    // The id is read before the lambda can test the pointer, so a null one is replaced by
    // QTK_NO_DEVICE_ID here and refused inside.
    return QTKForwardToManager("QTKGetDevConnectivityInfo", deviceId ? *deviceId : QTK_NO_DEVICE_ID,
                               [&](CQTKSessionMgr& mgr, QTKDeviceId id) -> QTKResultCode {
                                   // info must point to two values, not one: both are cleared and
                                   // filled.
                                   if (!deviceId || !info) return QTK_ERR_INVALID_PARAMETER;
                                   // A composite ORs its nodes' values in: start from nothing.
                                   info[0] = info[1] = 0;
                                   return mgr.GetDevConnectivityInfo(id, info);
                               });
}

extern "C" QTKResultCode QTKSetSwitchMode(std::int32_t mode, std::uint32_t deviceId)
{
    return QTKForwardToManager("QTKSetSwitchMode", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        mgr.SetSwitchMode(mode, id);
        // Says only that the request reached the manager; nothing that SetSwitchMode does is
        // reported back.
        return QTK_OK;
    });
}

extern "C" QTKResultCode QTKReleaseDevice(std::uint32_t deviceId)
{
    return QTKForwardToManager("QTKReleaseDevice", deviceId,
                               [](CQTKSessionMgr& mgr, QTKDeviceId id) { return mgr.ReleaseDevice(id); });
}

extern "C" QTKResultCode QTKOpenDevice(std::uint32_t deviceId)
{
    return QTKForwardToManager("QTKOpenDevice", deviceId,
                               [](CQTKSessionMgr& mgr, QTKDeviceId id) { return mgr.OpenDevice(id); });
}

extern "C" QTKResultCode QTKSuspendScanningDevice(std::uint32_t deviceId)
{
    return QTKForwardToManager("QTKSuspendScanningDevice", deviceId,
                               [](CQTKSessionMgr& mgr, QTKDeviceId id) { return mgr.SuspendScanningDevice(id); });
}

extern "C" QTKResultCode QTKResumeScanningDevice(std::uint32_t deviceId, DWORD a, DWORD b)
{
    return QTKForwardToManager("QTKResumeScanningDevice", deviceId,
                               [&](CQTKSessionMgr& mgr, QTKDeviceId id) { return mgr.ResumeScanningDevice(id, a, b); });
}

extern "C" QTKResultCode QTKWaitforDevice(std::uint32_t deviceId, DWORD a, DWORD b)
{
    return QTKForwardToManager("QTKWaitforDevice", deviceId,
                               [&](CQTKSessionMgr& mgr, QTKDeviceId id) { return mgr.WaitforDevice(id, a, b); });
}

// A null notify is not refused here, unlike in QTKNotifyOnDeviceChange; it goes on to the manager,
// as it does in QTKIgnoreDevice.
extern "C" QTKResultCode QTKProcessDevice(std::uint32_t deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs)
{
    return QTKForwardToManager("QTKProcessDevice", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return mgr.ProcessDevice(id, notify, timeoutMs);
    });
}

extern "C" QTKResultCode QTKIgnoreDevice(std::uint32_t deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs)
{
    return QTKForwardToManager("QTKIgnoreDevice", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return mgr.IgnoreDevice(id, notify, timeoutMs);
    });
}

// Applies to no single device: the forwarder is given QTK_NO_DEVICE_ID and the lambda ignores the
// id it receives.
extern "C" QTKResultCode QTKEnableBlankFlashTIROM(std::uint8_t enable)
{
    return QTKForwardToManager("QTKEnableBlankFlashTIROM", QTK_NO_DEVICE_ID,
                               [&](CQTKSessionMgr& mgr, QTKDeviceId) { return mgr.EnableBlankFlashTIROM(enable); });
}

extern "C" QTKResultCode QTKSwitchToRecoveryMode()
{
    return QTKForwardToManager("QTKSwitchToRecoveryMode", QTK_NO_DEVICE_ID,
                               [](CQTKSessionMgr& mgr, QTKDeviceId) { return mgr.QTKSwitchToRecoveryMode(); });
}
