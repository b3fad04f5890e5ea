// The common path of the entry points that need the initialised library, and the library-wide state
// it consults.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKCallGate.h"
#include "phonelib/core/QTKEntryPoint.h"

#include <cstdint>

// Library-wide init mode.
void QTKSetInitMode(std::int32_t mode);
std::int32_t QTKGetInitMode();
// The library counts as initialised exactly while its session manager exists.
bool QTKIsInitialized();

// The shape of every named entry point that needs the library: the entry line, 123 before
// initialisation, else the forwarded call's result (QTK_ERR_FAILED when it throws), and the exit line.
// The outer guard keeps the log lines and the gate inside the promise too.
template <typename Call>
QTKResultCode QTKForwardEntry(const char* name, QTKDeviceId deviceId, Call call) noexcept
{
    return QTKGuardedCall(name, deviceId, [&]() -> QTKResultCode {
        QTKEntryScope entry(name, deviceId);
        QTKResultCode result = QTK_ERR_NOT_INITIALIZED;
        {
            // Shutdown frees nothing while a caller is inside; one that comes during it is refused.
            qtk::gate::Use inside;
            if (inside && QTKIsInitialized()) result = QTKGuardedCall(name, deviceId, call);
        }
        // Logged once the caller has left: a line that waits for a busy log window keeps no stop waiting.
        return entry.Return(result);
    });
}
