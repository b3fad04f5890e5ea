// QTKSwitchUSBConfig: a requested configuration switch, waiting for the target interface when named.
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/sessions/QTKSessionListIterator.h"

#include <optional>

namespace {
QTKResultCode SwitchAndWait(CQTKSessionMgr& mgr, QTKDeviceId id, int target, const CString& switchName,
                            const CString& targetName)
{
    std::unique_ptr<CQTKSessionListIterator> it = mgr.GetDeviceIterator(id);
    if (!it) return QTK_ERR_DEVICE_NOT_FOUND;
    const QTKInterfaceType switchType = switchName.IsEmpty() ? QTK_INTF_UNDEFINED : QTKInterfaceNameToType(switchName);
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_API,
           "QTKSwitchUSBConfig - Target Conf = (%d), Switch Intf = (%s), Target Intf = (%s)", target,
           switchName.GetString(), targetName.GetString());

    QTKResultCode result = QTK_OK;
    // The device's event is armed as ever; the caller waits on a wait of its own, tied to the phone.
    std::optional<CQTKInterfaceWaits::Wait> wait;
    if (!targetName.IsEmpty()) {
        const QTKInterfaceType targetType = QTKInterfaceNameToType(targetName);
        if (targetType == QTK_INTF_UNDEFINED) {
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_API, "QTKSwitchUSBConfig - Invalid target interface");
            result = QTK_ERR_INVALID_PARAMETER;
        } else if (mgr.RegisterInterfaceForEvent(id, targetType)) {
            wait.emplace(mgr.InterfaceWaits(), *it->GetSession(), targetType);
        }
    }
    if (result == QTK_OK) {
        const DWORD timeoutMs = CQTKSessionMgr::GetInterfaceTimeoutMs();
        result = CQTKUSBConfigMgr::GetInstance()->SwitchDevice(target, it->GetSession(), switchType);
        // The old session goes with the old configuration: let the device-change thread delete it.
        it.reset();
        if (wait && wait->IsArmed() && result == QTK_OK) {
            QTKHandle handle = QTK_INVALID_HANDLE;
            result = mgr.AwaitSwitchedInterface(*wait, timeoutMs, targetName, handle);
        }
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_API, "QTKSwitchUSBConfig - QTK error = (%d)", result);
    return result;
}
}  // namespace

extern "C" QTKResultCode QTKSwitchUSBConfig(std::uint32_t deviceId, int target, CString switchInterface,
                                            CString targetInterface)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKGuardedCall("QTKSwitchUSBConfig", id, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKSwitchUSBConfig", id);
        QTKResultCode result = QTK_ERR_NOT_INITIALIZED;
        {
            qtk::gate::Use inside;
            CQTKSessionMgr* mgr = inside ? CQTKSessionMgr::GetInstance() : nullptr;
            // Before initialisation this entry point has always answered without its exit line.
            if (!mgr) return result;
            result = SwitchAndWait(*mgr, id, target, switchInterface, targetInterface);
        }
        // Once the caller has left, as every entry point's exit line.
        return entry.Return(result);
    });
}
