// The DIAG command path: the launcher map and the commands routed to it.
#include "phonelib/commands/QTKDiagSupervisor.h"

#include <atomic>
#include <new>
#include <vector>

#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/commands/QTKDiagLauncher.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/sessions/QTKSession.h"

namespace {
CQTKCriticalSection g_instanceLock;
CQTKDiagSupervisor* g_instance = nullptr;
std::atomic<CQTKDiagSupervisor*> g_standIn{nullptr};

// The base constructor is protected, so GetInstance needs this subclass to create the singleton.
class OwnDiagSupervisor : public CQTKDiagSupervisor {};
}  // namespace

CQTKDiagSupervisor* CQTKDiagSupervisor::GetInstance()
{
    if (CQTKDiagSupervisor* standIn = g_standIn.load()) return standIn;
    CQTKSingleLock lock(g_instanceLock);
    if (!g_instance) g_instance = new (std::nothrow) OwnDiagSupervisor();
    return g_instance;
}

void CQTKDiagSupervisor::Release()
{
    CQTKSingleLock lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
    CQTKDiagCmdDatabase::Destroy();
}

void CQTKDiagSupervisor::SetInstance(CQTKDiagSupervisor* instance)
{
    g_standIn = instance;
}

CQTKDiagSupervisor::~CQTKDiagSupervisor()
{
    RemoveAllDevices();
}

std::shared_ptr<CQTKDiagLauncher> CQTKDiagSupervisor::FindLauncher(QTKDeviceId deviceId)
{
    // Uses find rather than operator[], so an unknown id leaves no empty slot behind. The returned
    // copy is made before the lock is released.
    CQTKSingleLock lock(m_mapLock);
    auto it = m_launchers.find(deviceId);
    return it == m_launchers.end() ? nullptr : it->second;
}

QTKResultCode CQTKDiagSupervisor::AddDevice(CQTKSession* session, QTKHandle handle)
{
    if (!session || session->GetDeviceId() == QTK_NO_DEVICE_ID) return QTK_ERR_INVALID_PARAMETER;
    const QTKDeviceId deviceId = session->GetDeviceId();
    // A fresh launcher replaces the device's old one, which a running command may still be using;
    // it goes (with its hold on the table) when that command ends.
    std::shared_ptr<CQTKDiagLauncher> launcher(new (std::nothrow) CQTKDiagLauncher());
    if (!launcher) return QTK_ERR_NO_MEMORY;
    launcher->GetProtocol(session, handle);
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_DIAG, "DIAG--using protocol %i",
           static_cast<int>(launcher->GetProtocolNumber()));
    launcher->AcquireTable();
    launcher->CreatePackageHandler(session);
    launcher->CreateTransport(session);
    // Declared outside the block so that a replaced launcher is let go after the map lock. For a
    // new device the slot starts empty and this stays null.
    std::shared_ptr<CQTKDiagLauncher> old;
    {
        CQTKSingleLock lock(m_mapLock);
        std::shared_ptr<CQTKDiagLauncher>& slot = m_launchers[deviceId];
        old.swap(slot);
        slot = std::move(launcher);
    }
    return QTK_OK;
}

QTKResultCode CQTKDiagSupervisor::RemoveDevice(QTKDeviceId deviceId)
{
    if (deviceId == QTK_NO_DEVICE_ID) return QTK_ERR_INVALID_PARAMETER;
    // An id without a launcher leaves this null, and the result is still 0.
    std::shared_ptr<CQTKDiagLauncher> gone;
    CQTKSingleLock lock(m_mapLock);
    if (auto it = m_launchers.find(deviceId); it != m_launchers.end()) {
        gone = std::move(it->second);
        m_launchers.erase(it);
    }
    lock.unlock();  // the launcher is let go outside the map lock
    return QTK_OK;
}

void CQTKDiagSupervisor::RemoveAllDevices()
{
    std::map<QTKDeviceId, std::shared_ptr<CQTKDiagLauncher>> gone;
    CQTKSingleLock lock(m_mapLock);
    // The swap empties the map in one step, and the launchers are let go after the unlock.
    gone.swap(m_launchers);
    lock.unlock();
}

QTKResultCode CQTKDiagSupervisor::SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command,
                                              const BYTE* data, int dataLength, BYTE* response, int* responseLength)
{
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_DIAG, "CQTKDiagSupervisor::SendCommand - Cmd = (%s)",
           command ? command : "");
    if (!command || handle == QTK_INVALID_HANDLE) return QTK_ERR_INVALID_PARAMETER;
    std::shared_ptr<CQTKDiagLauncher> launcher = FindLauncher(deviceId);
    if (!launcher) return QTK_ERR_DEVICE_NOT_FOUND;
    return launcher->SendCommand(deviceId, handle, command, data, dataLength, response, responseLength, false);
}

QTKResultCode CQTKDiagSupervisor::SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* frame,
                                                 int frameLength, BYTE* response, int* responseLength)
{
    if (handle == QTK_INVALID_HANDLE) return QTK_ERR_INVALID_PARAMETER;
    std::shared_ptr<CQTKDiagLauncher> launcher = FindLauncher(deviceId);
    if (!launcher) return QTK_ERR_DEVICE_NOT_FOUND;
    // The null name and true mark the raw form; SendCommand passes the name and false.
    return launcher->SendCommand(deviceId, handle, nullptr, frame, frameLength, response, responseLength, true);
}
