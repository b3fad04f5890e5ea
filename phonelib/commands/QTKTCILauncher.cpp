// Test-command launcher: finds the phone's session, serialises its commands on the session's mutex,
// sends through the test-command interface and retries once without the phone's TCMD index.
#include "phonelib/commands/QTKTCILauncher.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"
#include "phonelib/sessions/QTKSessionType.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"

#include <cstring>

namespace {
// Runs test commands on a phone's session and turns the library's status text into a result code,
// an empty text meaning success. Both send methods go through WithLockedSession, so commands to
// one session run one after another. The session's TCMD index goes with each command; SendCommand
// also learns from the outcome whether that index holds. InitTCIInterface prepares the session's
// test-command interface and records under two small locks which device is current or that there
// is none.
constexpr int kNoTcmdIndex = 8;

// The empty default lets one call form serve formats with and without a %s.
void Log(QTKDeviceId deviceId, int level, const char* format, const char* text = "")
{
    QTKLog(deviceId, level, QTK_LOGCAT_TCI, format, text);
}

// Runs `command` with the device's session held by an iterator and its command mutex locked; 7 when
// no session has the id.
template <typename Command>
QTKResultCode WithLockedSession(QTKDeviceId deviceId, Command command)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (mgr) {
        // The iterator keeps the session alive and is declared before the mutex lock, so the mutex
        // is released while its session still exists. Swapping the two lifetimes could unlock a
        // mutex of a destroyed session.
        CQTKSessionListIterator it(mgr->GetSessionList());
        if (it.FindByDeviceId(deviceId, true)) {
            if (CQTKSession* session = it.GetSession()) {
                CQTKMutexLock hold(session->GetSessionMutex());
                return command(*session);
            }
        }
    }
    Log(deviceId, QTK_LOG_ERROR, "CQTKTCILauncher::SendRawCommand - Device not found");
    return QTK_ERR_DEVICE_NOT_FOUND;
}

// A BLAN phone drops its connection when it restarts: the poll of its "RESTART" times out.
bool RestartedOverSocket(const char* command, CQTKSession& session, QTKResultCode result)
{
    // All three conditions must hold: the same time-out on another command or another kind of
    // connection stays an error. The name must not be null.
    return result == QTK_ERR_TCI_POLL_TIMEOUT && std::strcmp(command, "RESTART") == 0 &&
           session.GetConnectionKind() == QTK_CONNECTION_TCP;
}

bool IsElementReadOfTheFlexPage(const char* command, const BYTE* data, int length)
{
    // The length is tested before the bytes are read, so null or one-byte data simply does not
    // match.
    return std::strcmp(command, "RDELEM") == 0 && data && length >= 2 && data[0] == 0x02 && data[1] == 0x95;
}
}  // namespace

CQTKTCILauncher::~CQTKTCILauncher()
{
    TCIReleaseAll();
}

QTKResultCode CQTKTCILauncher::SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command,
                                           const BYTE* data, int dataLength, BYTE* response, int* responseLength,
                                           std::uint32_t timeout, std::uint8_t notify)
{
    // A null name becomes empty text, because the log's %s and the strcmp calls further down need
    // a real string.
    const char* name = command ? command : "";
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_TCI, "CQTKTCILauncher::SendCommand - Cmd = (%s), Timeout = (%#x)", name,
           timeout);
    return WithLockedSession(deviceId, [&](CQTKSession& session) -> QTKResultCode {
        // The retry gets the caller's capacity again, not what the first attempt reported.
        const int capacity = responseLength ? *responseLength : 0;
        const CString first = TCISendCommand(deviceId, handle, name, data, dataLength, response, responseLength,
                                             session.GetTCMDIndex(), timeout);
        if (first.IsEmpty()) {
            Log(deviceId, QTK_LOG_NORMAL, "CQTKTCILauncher::SendCommand() - OK");
            // Once confirmed, a later failure is reported directly and no longer tried with index
            // 8.
            session.SetTCMDIndexConfirmed(true);
            return QTK_OK;
        }
        // An index that is already 8 is not retried, since the second attempt would be identical
        // to the first.
        if (!session.IsTCMDIndexConfirmed() && session.GetTCMDIndex() != kNoTcmdIndex) {
            const int firstLength = responseLength ? *responseLength : 0;
            // The length is capacity going in and size coming out. With a 512-byte buffer and a
            // first attempt that left 0, the retry is given 512; if it fails too, the caller sees
            // 0 again.
            if (responseLength) *responseLength = capacity;
            if (TCISendCommand(deviceId, handle, name, data, dataLength, response, responseLength, kNoTcmdIndex,
                               timeout)
                    .IsEmpty()) {
                Log(deviceId, QTK_LOG_NORMAL, "CQTKTCILauncher::SendCommand() - OK");
                session.ResetTCMDIndex();
                return QTK_OK;
            }
            if (responseLength) *responseLength = firstLength;
        }
        // The first attempt's status decides the result, even when the retry failed for a
        // different reason.
        const QTKResultCode result = TCICmdErrorStatus(first);
        Log(deviceId, QTK_LOG_ERROR, "CQTKTCILauncher::SendCommand - Dump Command Support Data");
        // A negative length is dumped as 0; cast directly, -1 would become 4294967295.
        qtk::sessions::DumpPacket(deviceId, data, dataLength > 0 ? static_cast<DWORD>(dataLength) : 0);
        if (RestartedOverSocket(name, session, result)) {
            Log(deviceId, QTK_LOG_NORMAL,
                "CQTKTCILauncher::SendCommand() - Poll request from BLAN device timeout, socket closed");
            CQTKInterfaceInfo info;
            // The interface is closed only if the session still lists the handle. The command then
            // counts as done, so the caller gets 0 although the poll timed out.
            if (session.GetInterfaceByHandle(handle, info) == 0) session.CloseInterfaceHandle(info);
            Log(deviceId, QTK_LOG_NORMAL, "CQTKTCILauncher::SendCommand() - OK");
            return QTK_OK;
        }
        // This choice affects the log alone; the result is returned either way.
        if (notify && !IsElementReadOfTheFlexPage(name, data, dataLength))
            Log(deviceId, QTK_LOG_NORMAL, "CQTKTCILauncher::SendCommand - Send error to application");
        return result;
    });
}

QTKResultCode CQTKTCILauncher::SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                              BYTE* response, int* responseLength, std::uint32_t timeoutMs)
{
    // One attempt only: a raw command uses the session's index as it stands and neither confirms
    // nor resets it.
    return WithLockedSession(deviceId, [&](CQTKSession& session) -> QTKResultCode {
        const CString status = TCISendRawCommand(deviceId, handle, data, dataLength, response, responseLength,
                                                 session.GetTCMDIndex(), timeoutMs);
        if (status.IsEmpty()) {
            Log(deviceId, QTK_LOG_NORMAL, "CQTKTCILauncher::SendRawCommand - OK");
            return QTK_OK;
        }
        return TCICmdErrorStatus(status);
    });
}

QTKResultCode CQTKTCILauncher::GetTCITableName(QTKDeviceId deviceId, CString& name)
{
    // Takes the launcher's own mutex and not the session's, so it does not wait for a command
    // running on the phone.
    CQTKMutexLock hold(m_launcherLock);
    char buffer[1024] = {};
    const bool ok = CString(TCIGetTableName(deviceId, buffer, sizeof(buffer))).IsEmpty();
    // A failure clears the name, so the caller cannot mistake an earlier table's name for this
    // one.
    name = ok ? CString(buffer) : CString();
    return ok ? QTK_OK : QTK_ERR_TCI_UNMAPPED;
}

QTKResultCode CQTKTCILauncher::GetTCIProtocol(QTKDeviceId deviceId, int& protocol)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return QTK_ERR_NO_SESSION_MANAGER;
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
    if (!session) return QTK_ERR_DEVICE_NOT_FOUND;
    // Written only on success; with 114 or 7 the caller's value stays as it was.
    protocol = session->GetTCIProtocol();
    return QTK_OK;
}

QTKResultCode CQTKTCILauncher::GetTCIVersion(CString& version)
{
    version = TCIGetVersion();
    return QTK_OK;
}

QTKResultCode CQTKTCILauncher::InitTCIInterface(QTKDeviceId deviceId, int kind, const CString& tableName)
{
    {
        CQTKSingleLock flag(m_flagLock);
        // While this flag is set, every call returns 0 here, whatever its kind or device, and no
        // interface is created.
        if (m_noDevice) return QTK_OK;
    }
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    // A missing session manager gives 114 for kind 7 and 7 for the other kinds.
    if (kind == 7 && !mgr) return QTK_ERR_NO_SESSION_MANAGER;
    // For kind 7 an empty session list is no error: the flag is set and the result is 0. Other
    // kinds go on to the lookup and get 7.
    if (kind == 7 && mgr->GetSessionList().GetCount() == 0) {
        CQTKSingleLock flag(m_flagLock);
        m_noDevice = true;
        return QTK_OK;
    }
    if (!mgr) return QTK_ERR_DEVICE_NOT_FOUND;
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
    if (!session) return QTK_ERR_DEVICE_NOT_FOUND;
    {
        // The flag lock is taken inside the device lock, and the earlier flag blocks end before
        // this point. Keep that order, since taking them the other way round elsewhere could
        // deadlock.
        CQTKSingleLock device(m_deviceLock);
        if (kind == 7) {
            if (session->FindInterfaceHandle("Corvalin Test Command") == QTK_INVALID_HANDLE) {
                CQTKSingleLock flag(m_flagLock);
                m_noDevice = true;
                return QTK_ERR_TCI_NOT_INITIALIZED;
            }
            m_currentDevice = deviceId;
        } else {
            // Any other kind forgets the device that an earlier kind 7 call remembered.
            m_currentDevice = QTK_NO_DEVICE_ID;
        }
    }
    // Taken after the device lock is released, so waiting for a running command does not block
    // that lock. It is held through CreateTCIInterface, which keeps this launcher's commands off
    // the session meanwhile.
    CQTKMutexLock hold(session->GetSessionMutex());
    m_tableName = tableName;
    return CreateTCIInterface(session);
}
