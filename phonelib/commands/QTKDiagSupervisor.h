// The DIAG command path: one DIAG launcher per phone whose modem or QC interface speaks DIAG, and
// the commands the supervisor routes to QC interfaces.
#pragma once

#include <map>
#include <memory>

#include "phonelib/api/QTKTypes.h"
#include "phonelib/core/QTKLock.h"

class CQTKDiagLauncher;
class CQTKSession;

class CQTKDiagSupervisor {
public:
    // The singleton, created on first use (none only without memory); a stand-in when one is set.
    static CQTKDiagSupervisor* GetInstance();
    // Deletes the singleton: every launcher, then the DIAG command table.
    static void Release();
    // Installs a stand-in that GetInstance answers instead (nullptr removes it); the caller keeps
    // ownership and removes it before destroying it.
    static void SetInstance(CQTKDiagSupervisor* instance);

    virtual ~CQTKDiagSupervisor();

    // Makes (or remakes) the device's launcher for the session's DIAG interface: 0, 4 (no session,
    // or device id 0xFFFF) or 5.
    virtual QTKResultCode AddDevice(CQTKSession* session, QTKHandle handle);
    // Forgets the device's launcher: 0, or 4 for device id 0xFFFF.
    virtual QTKResultCode RemoveDevice(QTKDeviceId deviceId);
    // 4 without a name or with handle -1; 7 without a launcher; else the launcher's result.
    virtual QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                                      int dataLength, BYTE* response, int* responseLength);
    // 4 with handle -1; 7 without a launcher; else the launcher's result.
    virtual QTKResultCode SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* frame, int frameLength,
                                         BYTE* response, int* responseLength);
    void RemoveAllDevices();

protected:
    CQTKDiagSupervisor() = default;

private:
    // The launcher a command runs on; it outlives a removal until the command is done.
    std::shared_ptr<CQTKDiagLauncher> FindLauncher(QTKDeviceId deviceId);

    CQTKCriticalSection m_mapLock;
    std::map<QTKDeviceId, std::shared_ptr<CQTKDiagLauncher>> m_launchers;
};
