// The logging convention of every named entry point: "<name> (<-)" on entry, "<name> (->), %d" on exit.
#pragma once

#include "phonelib/core/QTKLog.h"

class QTKEntryScope {
public:
    QTKEntryScope(const char* name, QTKDeviceId deviceId = QTK_NO_DEVICE_ID) : m_name(name), m_deviceId(deviceId)
    {
        QTKLog(m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_API, "%s (<-)", m_name);
    }
    // Logs the exit line and hands the result back.
    QTKResultCode Return(QTKResultCode result)
    {
        QTKLog(m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_API, "%s (->), %d", m_name, result);
        return result;
    }

private:
    const char* m_name;
    QTKDeviceId m_deviceId;
};
