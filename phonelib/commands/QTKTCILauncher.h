// Test-command launcher: hands test commands of a phone to its test-command instance.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/core/QTKLock.h"
#include "tcutil/TCIInterface.h"

class CQTKSession;

class CQTKTCILauncher {
public:
    CQTKTCILauncher() = default;
    // Releases every test-command instance and the command-table cache.
    virtual ~CQTKTCILauncher();

    // Low nibble: where the test-command tables come from; high nibble: the DIAG table.
    void SetTCMDOption(int option) { m_tcmdOption = option; }
    int GetTCMDOption() const { return m_tcmdOption; }

    // 0, 7 without a session of the device id, or the test-command status mapped to a result code.
    // Retried once with TCMD index 8 while the session's index is unconfirmed.
    QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                              int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout,
                              std::uint8_t notify);
    QTKResultCode SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                 BYTE* response, int* responseLength, std::uint32_t timeoutMs);
    // 0, or 15 with an empty name.
    QTKResultCode GetTCITableName(QTKDeviceId deviceId, CString& name);
    // 0, 114 without a session manager, 7 without a session of the device id.
    QTKResultCode GetTCIProtocol(QTKDeviceId deviceId, int& protocol);
    // 0 with the test-command library's version text.
    QTKResultCode GetTCIVersion(CString& version);
    // 0, 38 (unsupported option or protocol) or 43 (instance not created).
    QTKResultCode CreateTCIInterface(CQTKSession* session);
    // Kind 7 looks the phone up and remembers it; 0, 7, 43, 114, or CreateTCIInterface's result.
    QTKResultCode InitTCIInterface(QTKDeviceId deviceId, int kind, const CString& tableName);
    // The table's path without ".tdb": beside the library's module, else under TestCmdPath.
    bool FindValidTDBFile(const CString& tableName, CString& path);
    // The resource name, or with external the name in section TEST COMMAND; empty for none.
    CString GetCommandSet(int tciProtocol, int external);
    // The result code of a status text's leading number.
    static QTKResultCode TCICmdErrorStatus(const CString& statusText);

    std::uint32_t GetCommandTimeout() const { return m_commandTimeout; }

private:
    std::uint32_t m_commandTimeout = 8000;
    CQTKMutex m_launcherLock;
    CString m_tableName;
    bool m_noDevice = false;
    QTKDeviceId m_currentDevice = QTK_NO_DEVICE_ID;
    CQTKCriticalSection m_flagLock;
    CQTKCriticalSection m_deviceLock;
    int m_tcmdOption = 8;
};
