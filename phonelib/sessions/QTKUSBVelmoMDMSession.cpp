// The Velmo modem session: the switch into flash mode and the AT+CGMR ping.
#include "phonelib/sessions/QTKUSBVelmoMDMSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"

#include <algorithm>

namespace {

constexpr const char* kSection = "VELMO_MODEM";
constexpr int kPasses = 18;
constexpr int kDefaultChecks = 18;
constexpr int kMaxChecks = 60;
constexpr DWORD kCommandWaitMs = 15000;
constexpr DWORD kPassWaitMs = 500;
constexpr DWORD kCheckWaitMs = 250;
constexpr DWORD kReplyRoom = 127;

}  // namespace

CQTKUSBVelmoMDMSession::~CQTKUSBVelmoMDMSession()
{
    CloseAllInterfaces();
}

QTKResultCode CQTKUSBVelmoMDMSession::SendFlashCommand()
{
    const QTKDeviceId id = GetDeviceId();
    int checks = kDefaultChecks;
    CQTKSettings::GetIntWithDefault(kSection, "Retry_Count_SymlinkRemove", &kDefaultChecks, checks);
    checks = std::clamp(checks, 0, kMaxChecks);
    const QTKHandle handle = FindInterfaceHandle("TI Modem Interface");
    if (handle == QTK_INVALID_HANDLE) return QTK_ERR_FAILED;
    // One command and its answer; true when the answer was read.
    auto send = [&](const char* command, DWORD size, const char* sent, const char* notRead, std::int32_t failLevel,
                    const char* notWritten) {
        DWORD length = size;
        if (!WriteData(handle, 2, reinterpret_cast<const BYTE*>(command), length, kCommandWaitMs)) {
            QTKLog(id, failLevel, QTK_LOGCAT_HC_MODEM, "%s", notWritten);
            return false;
        }
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_HC_MODEM, "%s", sent);
        BYTE reply[kReplyRoom + 1] = {};
        DWORD got = kReplyRoom;
        if (ReadData(handle, 2, reply, got, kCommandWaitMs, 0) == QTK_OK) return true;
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "%s", notRead);
        return false;
    };
    bool flagAnswered = false, resetAnswered = false;
    for (int pass = 0; pass < kPasses; ++pass) {
        if (!flagAnswered)
            flagAnswered =
                send("AT+MFLAG\r\n", 10, "CQTKUSBVelmoMDMSession::SendFlashCommand - Send Switch Command AT+MFLAG OK",
                     "CQTKUSBVelmoMDMSession::SendFlashCommand - Failed reading AT+MFLAG.", QTK_LOG_ERROR,
                     "CQTKUSBVelmoMDMSession::SendFlashCommand - Failed writing AT+MFLAG");
        if (!qtk::threads::SleepUnlessStopping(kPassWaitMs)) return QTK_ERR_FAILED;
        if (flagAnswered && !resetAnswered)
            resetAnswered =
                send("AT+MRES\r\n", 9, "CQTKUSBVelmoMDMSession::SendFlashCommand - Sent Switch Command AT+MRES OK",
                     "CQTKUSBVelmoMDMSession::SendFlashCommand - Failed reading AT+MRES.", QTK_LOG_NORMAL,
                     "CQTKUSBVelmoMDMSession::SendFlashCommand - Failed writing AT+MRES");
        CQTKInterfaceInfo modem;
        if (GetInterfaceByType(QTK_INTF_COMMUNICATION, modem) != 0) continue;
        const CString link = modem.m_symbolicLink;
        if (!qtk::threads::SleepUnlessStopping(kCheckWaitMs)) return QTK_ERR_FAILED;
        for (int i = 0; i < checks; ++i) {
            if (!qtk::threads::SleepUnlessStopping(kCheckWaitMs)) return QTK_ERR_FAILED;
            if (!link.IsEmpty() && CQTKUSBUtilities::FindIfDeviceExists(link) == QTK_ERR_DEVICE_NOT_FOUND)
                return QTK_OK;
        }
    }
    return QTK_ERR_FAILED;
}

bool CQTKUSBVelmoMDMSession::IsDeviceValid(const CString& description)
{
    const QTKDeviceId id = GetDeviceId();
    int ping = 0;
    const int off = 0;
    CQTKSettings::GetIntWithDefault(kSection, "VELMOPING", &off, ping);
    if (ping == 0) return CQTKUSBMDMSession::IsDeviceValid(description);
    const QTKHandle handle = FindInterfaceHandle(description);
    if (handle == QTK_INVALID_HANDLE) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBVelmoMDMSession::IsModemValid - No interface handle found");
        return false;
    }
    const BYTE command[] = {'A', 'T', '+', 'C', 'G', 'M', 'R', '\r', '\n'};
    DWORD length = sizeof(command);
    if (WriteData(handle, 2, command, length, kCommandWaitMs)) {
        BYTE reply[kReplyRoom + 1] = {};
        DWORD got = kReplyRoom;
        if (ReadData(handle, 2, reply, got, kCommandWaitMs, 0) != QTK_OK)
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKUSBVelmoMDMSession::IsDeviceValid - Failed reading AT+CGMR");
    } else {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_HC_MODEM,
               "CQTKUSBVelmoMDMSession::IsDeviceValid - Writing AT+CGMR failed. (%d) bytes, Error = (%d)",
               static_cast<int>(length), static_cast<int>(GetLastError()));
    }
    return true;
}
