// The arrival record an arrival handler fills and hands to a new session's Initialize.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/sessions/QTKSessionType.h"

struct QTKDeviceSessionInfo {
    CString symbolicName;
    CString TID;
    CString product;        // USB product string
    CString configuration;  // USB configuration string
    CString interfaceName;  // USB interface string, or the name that replaces it
    CString productId;      // "pid_" and four lower-case hex digits
    CString serial;         // the USB device's serial number; empty when it has none
    QTKDeviceId deviceId = QTK_NO_DEVICE_ID;
    QTKSessionType sessionType = QTK_SESSION_NONE;
};
