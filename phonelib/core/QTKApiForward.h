// The common path of the entry points that need the initialised library.
#pragma once

#include "phonelib/core/QTKCallGate.h"
#include "phonelib/core/QTKEntryPoint.h"

template <typename Call>
QTKResultCode QTKForwardEntry(const char* name, QTKDeviceId deviceId, Call call)
{
    QTKEntryScope entry(name, deviceId);
    // Shutdown frees nothing while a caller is inside; one that comes during it is refused.
    qtk::gate::Use inside;
    if (!inside || !QTKIsInitialized()) return entry.Return(QTK_ERR_NOT_INITIALIZED);
    return entry.Return(call());
}
