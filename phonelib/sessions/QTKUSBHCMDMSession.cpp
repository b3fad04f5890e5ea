// The Tesmar host-controller modem session: records without handles and the manual mode switch.
#include "phonelib/sessions/QTKUSBHCMDMSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "platform/device/DeviceApi.h"

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

namespace {
// Keeps a record of the modem link without a handle, and opens the port only for the length of one
// mode switch. SwitchMode opens its own overlapped handle, gives it the time-outs of ReadTimeouts,
// passes it to the inherited WriteData and ReadData, and closes it again. The phone's answer does
// not decide the result; what counts is whether the link has gone afterwards.
constexpr int kNoSwitchModes[] = {0x10000001, 0x10000003};
constexpr int kOpenTries = 10;
constexpr DWORD kOpenRetryWaitMs = 100;
constexpr DWORD kReplyRoom = 20;
}  // namespace

CQTKUSBHCMDMSession::CQTKUSBHCMDMSession()
{
    SetSessionType(QTK_SESSION_HC_MODEM);
}

QTKInterfaceType CQTKUSBHCMDMSession::AddInterface(const CString& link, const CString&)
{
    // Application threads walk the records while the device-change thread adds them.
    CQTKSingleLock lock(m_interfaceLock);
    // A link that is already recorded, compared without regard to case, returns its stored type,
    // so a repeated arrival adds no second record.
    for (const CQTKInterfaceInfo& info : m_interfaces)
        if (info.m_symbolicLink.CompareNoCase(link) == 0) return info.m_interfaceType;
    m_interfaces.Add(CQTKInterfaceInfo(link, "FOMA Commerical Modem", QTK_INVALID_HANDLE, QTK_INTF_COMMUNICATION));
    return QTK_INTF_COMMUNICATION;
}

bool CQTKUSBHCMDMSession::SwitchMode(int mode, const CString& link)
{
    const QTKDeviceId id = GetDeviceId();
    for (int none : kNoSwitchModes) {
        if (mode == none) {
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKUSBHCMDMSession::SwitchMode - No modem switching selected");
            return true;
        }
    }
    // Overlapped, as the modem session's reads and writes that carry the command need it.
    UniqueDeviceHandle port;
    // Ten tries with a 100 ms wait after each failure give a late port about one second to appear;
    // a stopping thread leaves the loop early.
    for (int i = 0; i < kOpenTries && !port; ++i) {
        port.reset(Api().CreateFileA(PortPath(link, id), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                     nullptr));
        if (!port && !qtk::threads::SleepUnlessStopping(kOpenRetryWaitMs)) break;
    }
    if (!port) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBHCMDMSession::SwitchMode:Failed to create MODEM HANDLE");
        return false;
    }
    // A fresh port may have no read time-out at all; the answer's read must end.
    COMMTIMEOUTS timeouts = ReadTimeouts(link);
    SetCommTimeouts(port.get(), &timeouts);
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CQTKUSBHCMDMSession::SwitchMode - Failed to switch using Switching driver and trying to switch the modem "
           "manually");
    // Ten bytes with no terminating zero, so sizeof is exactly what goes out.
    const BYTE command[] = {'A', 'T', '+', 'M', 'O', 'D', 'E', '=', '8', '\r'};
    const QTKHandle handle = reinterpret_cast<QTKHandle>(port.get());
    DWORD length = sizeof(command);
    if (!WriteData(handle, 2, command, length, 0)) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_HC_MODEM, "CQTKUSBHCMDMSession::SwitchMode - Failed writing AT+MODE");
        return false;
    }
    // A failed read is only logged, since the phone may leave before it answers.
    BYTE reply[kReplyRoom + 1] = {};
    DWORD got = kReplyRoom;
    if (ReadData(handle, 2, reply, got, 0, 0) != QTK_OK)
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBHCMDMSession::SwitchMode - Failed to read for HC devices");
    // Closed before the lookup, so that no handle from here is open on the port when the link is
    // searched for.
    port.reset();
    // Only "not found" counts as switched; a link still present or another error code gives false.
    return CQTKUSBUtilities::FindIfDeviceExists(link) == QTK_ERR_DEVICE_NOT_FOUND;
}
