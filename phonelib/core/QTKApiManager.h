// The common path of the entry points that forward to the session manager's services.
#pragma once

#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKSessionMgr.h"

// call(manager, device id) runs only once the library is initialised, between the two log lines.
template <typename Call>
QTKResultCode QTKForwardToManager(const char* name, std::uint32_t deviceId, Call call)
{
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    return QTKForwardEntry(name, id, [&] { return call(*CQTKSessionMgr::GetInstance(), id); });
}
