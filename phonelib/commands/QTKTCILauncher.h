// Test-command launcher: hands test commands of a phone to its test-command instance.
#pragma once

#include "phonelib/core/QTKTypes.h"
#include "platform/afx/AfxSync.h"

class CQTKSession;

// A command's timeout that asks for the command table's own value.
constexpr std::uint32_t TCI_TABLE_TIMEOUT = 0x0FFFFFFF;

class CQTKTCILauncher {
public:
    CQTKTCILauncher() = default;
    virtual ~CQTKTCILauncher() = default;

    // Low nibble: where the test-command tables come from; high nibble: the DIAG table.
    void SetTCMDOption(int option) { m_tcmdOption = option; }
    int GetTCMDOption() const { return m_tcmdOption; }

    // 0, 7 without a session of the device id, or the test-command status mapped to a result code.
    QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                              int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout,
                              std::uint8_t notify);
    QTKResultCode SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                 BYTE* response, int* responseLength, std::uint32_t timeoutMs);
    // 0, or 15 with an empty name.
    QTKResultCode GetTCITableName(QTKDeviceId deviceId, CString& name);
    // 0, 114 without a session manager, 7 without a session of the device id.
    QTKResultCode GetTCIProtocol(QTKDeviceId deviceId, int& protocol);
    // 0, 38 (unsupported option or protocol) or 43 (instance not created).
    QTKResultCode CreateTCIInterface(CQTKSession* session);

private:
    int m_tcmdOption = 8;
    CMutex m_launcherLock;
};
