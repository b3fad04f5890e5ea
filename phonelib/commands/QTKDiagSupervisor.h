// The DIAG command path as the supervisor and the sessions reach it: commands to QC interfaces, and
// forgetting a phone whose DIAG-capable session ends.
#pragma once

#include "phonelib/core/QTKTypes.h"

class CQTKDiagSupervisor {
public:
    // The DIAG supervisor in use, or none while no DIAG command path is installed.
    static CQTKDiagSupervisor* GetInstance();
    // Installs the instance GetInstance answers (nullptr removes it); the caller keeps ownership and
    // removes it before destroying it.
    static void SetInstance(CQTKDiagSupervisor* instance);

    // 0, or the DIAG path's failure (4 bad argument, 7 no DIAG launcher for the device, ...).
    virtual QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                                      int dataLength, BYTE* response, int* responseLength) = 0;
    virtual QTKResultCode SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* frame, int frameLength,
                                         BYTE* response, int* responseLength) = 0;
    // 0, or 4 for device id 0xFFFF.
    virtual QTKResultCode RemoveDevice(QTKDeviceId deviceId) = 0;

    virtual ~CQTKDiagSupervisor() = default;
};
