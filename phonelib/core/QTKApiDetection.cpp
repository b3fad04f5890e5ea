// Entry points of the detection callbacks: they need no session manager, only init mode 2.
#include "phonelib/core/QTKApi.h"

namespace {
// Init mode 2 cannot start in this build (the detection-callback manager is not part of it), so
// these answer 153 whenever they are reachable.
QTKResultCode DetectionEntry(const char* name)
{
    QTKEntryScope entry(name);
    return entry.Return(QTK_ERR_NOT_DETECTION_MODE);
}
}  // namespace

extern "C" QTKResultCode QTKDetectionRegisterCallback(void*, QTKDetectionCallback)
{
    return DetectionEntry("QTKDetectionRegisterCallback");
}

extern "C" QTKResultCode QTKDetectionUnRegisterCallback(void*, QTKDetectionCallback)
{
    return DetectionEntry("QTKDetectionUnRegisterCallback");
}
