// Entry points of the detection callbacks: they need no session manager, only init mode 2.
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/DetectionMgr.h"

namespace {
template <typename Call>
QTKResultCode DetectionEntry(const char* name, Call call) noexcept
{
    return QTKGuardedCall(name, QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry(name);
        if (QTKGetInitMode() != QTK_INITMODE_DETECTION) return entry.Return(QTK_ERR_NOT_DETECTION_MODE);
        return entry.Return(QTKGuardedCall(name, QTK_NO_DEVICE_ID, call));
    });
}
}  // namespace

extern "C" QTKResultCode QTKDetectionRegisterCallback(void* context, QTKDetectionCallback callback)
{
    return DetectionEntry("QTKDetectionRegisterCallback", [&] {
        return CDetectionMgr::WithInstance(
            [&](CDetectionMgr& mgr) {
                return mgr.DetectionRegisterCallback({context, callback});
            },
            QTKResultCode{QTK_ERR_CALLBACK_ADD});
    });
}

extern "C" QTKResultCode QTKDetectionUnRegisterCallback(void* context, QTKDetectionCallback callback)
{
    return DetectionEntry("QTKDetectionUnRegisterCallback", [&] {
        return CDetectionMgr::WithInstance(
            [&](CDetectionMgr& mgr) {
                // As long as a stop waits for a caller inside: the callback is the application's code.
                return mgr.DetectionUnRegisterCallback({context, callback}, CQTKSupervisor::GetTerminateWaitMs());
            },
            QTKResultCode{QTK_ERR_CALLBACK_REMOVE});
    });
}
