// The log line of an exception that reached an entry point.
#include "phonelib/core/QTKEntryPoint.h"

QTKResultCode QTKEscapedException(const char* name, QTKDeviceId deviceId, const char* what) noexcept
{
    try {
        if (what)
            QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_API, "%s - Exception caught: %s", name, what);
        else
            QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_API, "%s - Exception caught", name);
    } catch (...) {
        // The log itself failed: the result still tells the caller.
    }
    return QTK_ERR_FAILED;
}
