// The log line of an exception that reached an entry point, and the depth of the calls a thread is in.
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

namespace qtk::entry {

namespace {
thread_local int t_depth = 0;
}

int Depth() noexcept
{
    return t_depth;
}

Inside::Inside() noexcept
{
    ++t_depth;
}

Inside::~Inside()
{
    --t_depth;
}

}  // namespace qtk::entry
