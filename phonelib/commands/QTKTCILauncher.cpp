// Test-command launcher: finds the phone's session and serialises its commands on the session's mutex.
// The test-command library itself is not part of this build, so no phone has a test-command instance
// yet and every command that reaches it answers what a missing instance answers.
#include "phonelib/commands/QTKTCILauncher.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"

namespace {
// Status 13001 ("TCI instance not found"), mapped.
constexpr QTKResultCode kNoInstance = QTK_ERR_TCI_INSTANCE_NOT_FOUND;

// Runs `command` with the device's session held by an iterator and its command mutex locked; 7 when
// no session has the id.
template <typename Command>
QTKResultCode WithLockedSession(QTKDeviceId deviceId, Command command)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (mgr) {
        CQTKSessionListIterator it(mgr->GetSessionList());
        if (it.FindByDeviceId(deviceId, true)) {
            if (CQTKSession* session = it.GetSession()) {
                CMutex& mutex = session->GetSessionMutex();
                mutex.Lock();
                QTKResultCode r = command(*session);
                mutex.Unlock();
                return r;
            }
        }
    }
    QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_TCI, "CQTKTCILauncher::SendRawCommand - Device not found");
    return QTK_ERR_DEVICE_NOT_FOUND;
}
}  // namespace

QTKResultCode CQTKTCILauncher::SendCommand(QTKDeviceId deviceId, QTKHandle, const char* command, const BYTE*, int,
                                           BYTE*, int*, std::uint32_t timeout, std::uint8_t)
{
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_TCI, "CQTKTCILauncher::SendCommand - Cmd = (%s), Timeout = (%#x)",
           command ? command : "", timeout);
    return WithLockedSession(deviceId, [](CQTKSession&) { return kNoInstance; });
}

QTKResultCode CQTKTCILauncher::SendRawCommand(QTKDeviceId deviceId, QTKHandle, const BYTE*, int, BYTE*, int*,
                                              std::uint32_t)
{
    return WithLockedSession(deviceId, [](CQTKSession&) { return kNoInstance; });
}

QTKResultCode CQTKTCILauncher::GetTCITableName(QTKDeviceId, CString& name)
{
    m_launcherLock.Lock();
    name.Empty();  // no instance, so no table name
    m_launcherLock.Unlock();
    return QTK_ERR_TCI_UNMAPPED;
}

QTKResultCode CQTKTCILauncher::GetTCIProtocol(QTKDeviceId deviceId, int& protocol)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return QTK_ERR_NO_SESSION_MANAGER;
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
    if (!session) return QTK_ERR_DEVICE_NOT_FOUND;
    protocol = session->GetTCIProtocol();
    return QTK_OK;
}

QTKResultCode CQTKTCILauncher::CreateTCIInterface(CQTKSession*)
{
    return QTK_ERR_TCI_NOT_INITIALIZED;  // no test-command library to create the instance in
}
