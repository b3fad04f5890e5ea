// Entry points of the network (BLAN) family.
#include "phonelib/core/QTKApiManager.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"

namespace {
// QTKSetBLANPortStaus inside the gate.
QTKResultCode SetPortStatuses(QTKDeviceId id, const QTKBLANPortStatusList& status)
{
    // Null here means no start has created the manager yet, since the caller already holds the
    // gate.
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) {
        // The two states take opposite ids: without a manager only QTK_NO_DEVICE_ID is accepted,
        // with one only a real device id.
        if (id != QTK_NO_DEVICE_ID) return QTK_ERR_INVALID_PARAMETER;
        // The statuses every network session to come uses.
        return CQTKBlanSocketSession::SetBLANPortStaus(id, status) ? QTK_OK : QTK_ERR_INI_WRITE;
    }
    if (id == QTK_NO_DEVICE_ID) {
        QTKLog(id, QTK_LOG_WARNING, QTK_LOGCAT_API,
               "QTKSetBLANPortStaus - DeviceID = (-1), only applicable before initialization");
        return QTK_ERR_INVALID_PARAMETER;
    }
    return mgr->SetBLANPortStaus(id, status);
}
}  // namespace

extern "C" QTKResultCode QTKGetBLANDeviceIPAddress(std::uint32_t deviceId, CString* address)
{
    // The null check sits inside the callback, so a null pointer is judged only on an initialised
    // library and its refusal still gets the exit line.
    return QTKForwardToManager("QTKGetBLANDeviceIPAddress", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return address ? mgr.GetBLANDeviceIPAddress(id, *address) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetBLANDevicePortNumber(std::uint32_t deviceId, CString service, int* port)
{
    return QTKForwardToManager("QTKGetBLANDevicePortNumber", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return port ? mgr.GetBLANDevicePortNumber(id, service, *port) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKSetBLANPortStaus(std::uint32_t deviceId, const QTKBLANPortStatusList* status)
{
    // This does not go through QTKForwardToManager, which runs its callback only on an initialised
    // library, while this setting must also be accepted before that.
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKGuardedCall("QTKSetBLANPortStaus", id, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKSetBLANPortStaus", id);
        // Checked ahead of the gate, so a null list answers QTK_ERR_INVALID_PARAMETER even while
        // the library is shutting down.
        if (!status) return entry.Return(QTK_ERR_INVALID_PARAMETER);
        // Stays the answer when the gate is closed and refuses the caller.
        QTKResultCode result = QTK_ERR_NOT_INITIALIZED;
        {
            qtk::gate::Use inside;
            if (inside) result = SetPortStatuses(id, *status);
        }
        // Once the caller has left, as every entry point's exit line.
        return entry.Return(result);
    });
}
