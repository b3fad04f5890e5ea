// The modem session's interface list: opening and configuring a COM port per interface, and the
// interface descriptor read from the phone's parent hub.
#include "phonelib/sessions/QTKUSBMDMSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSessionUSB.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <cstdlib>
#include <cstring>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

namespace {
// Builds one record per interface link, holding the port opened for it, and gives the ports back
// when interfaces go. AddInterface turns the link into a path with PortPath, opens it, runs
// ConfigurePort with the values of ReadTimeouts and asks the parent hub for the interface
// descriptor before it stores the record; AddInterfaceWithRetry repeats this until a type comes
// back. The records are shared between threads, so adding and closing hold m_interfaceLock.
// Removal cancels transfers that still wait on a port, while CloseAllInterfaces, which the
// destructor runs, just closes the handles.
constexpr DWORD kDefaultTimeouts[5] = {100, 1, 2000, 2, 8000};
constexpr int kInterfaceNumberSearchStart = 15;
// Descriptor request from a hub port: 4-byte connection index, 8-byte setup packet, then the data.
constexpr DWORD kHubRequestHeader = 12;
// The largest length that fits in the single low byte of wLength that the request sets; a longer
// configuration is cut there.
constexpr DWORD kConfigurationRead = 255;
constexpr BYTE kInterfaceDescriptorType = 4;
constexpr BYTE kEndpointDescriptorType = 5;

// Returns the type and puts the name to record into stored. The QC name is tested first, so it
// wins in an AT modem session too; only that session renames the Corvalin interface.
QTKInterfaceType ChooseType(const CString& description, int sessionType, CString& stored)
{
    stored = description;
    if (description == "QC Interface") return QTK_INTF_QC;
    if (sessionType != QTK_SESSION_AT_MODEM) return QTK_INTF_COMMUNICATION;
    if (description == "Corvalin Communication Interface") stored = "Corvalin AT Comm Interface";
    return QTK_INTF_AT_COMM;
}

const CQTKUSBMDMSession::PortSetupLines kModemSetupLines = {
    "|iMDM| - ERROR purging COMM port",
    "|iMDM| - ERROR setting COMM timeouts error code is %d",
    "|iMDM| - ERROR clearing COMM port error code is %d \n ",
    "|iMDM| - ERROR Getting DCB failed, error code is %d \n ",
    "|iMDM| - ERROR Setting DCB failed, error code is %d",
};

int InterfaceNumberOf(const CString& link)
{
    // The search skips the first 15 characters, so an earlier "mi" is not taken for the interface
    // number. The number starts 3 characters after the match: "mi_02#" gives "02#", and atoi stops
    // at the "#" with 2. A link without "mi" counts as interface 0.
    int at = link.Find("mi", kInterfaceNumberSearchStart);
    if (at < 0) return 0;
    return std::atoi(link.Mid(at + 3).GetString());
}
}  // namespace

CQTKUSBMDMSession::CQTKUSBMDMSession()
{
    SetDeviceId(0);
    SetKind(1);
    SetConnectionKind(QTK_CONNECTION_USB);
    SetSessionType(QTK_SESSION_MODEM);
    SetTCIProtocolNumber(TCI_PROTOCOL_NONE);
}

CQTKUSBMDMSession::~CQTKUSBMDMSession()
{
    // A virtual call in a destructor runs this class's own version, so the ports are closed here
    // whatever a derived class overrides.
    CloseAllInterfaces();
}

COMMTIMEOUTS CQTKUSBMDMSession::ReadTimeouts(const CString& link)
{
    CString key = "pid_default";
    CString lower = link;
    lower.MakeLower();
    // Eight characters are "pid_" and the four digits after it, in lower case: "PID_1234" looks up
    // the key "pid_1234".
    if (int at = lower.Find("pid_"); at >= 0) key = lower.Mid(at, 8);
    DWORD values[5];
    for (int i = 0; i < 5; ++i) {
        CString token;
        // Each value falls back by itself: a token that is missing or does not start with a digit,
        // such as "-1", keeps the default for that position only.
        values[i] = kDefaultTimeouts[i];
        if (CQTKSettings::GetTokenWithFallback("PID_SETTINGS", key, "pid_default", i, token) == QTK_OK &&
            !token.IsEmpty() && token[0] >= '0' && token[0] <= '9')
            values[i] = static_cast<DWORD>(CQTKSettings::ToInt(token));
    }
    // The order is that of COMMTIMEOUTS: read interval, read multiplier, read constant, write
    // multiplier, write constant. With the defaults a silent 19-byte read ends after 19 * 1 + 2000
    // = 2019 ms.
    return COMMTIMEOUTS{values[0], values[1], values[2], values[3], values[4]};
}

CString CQTKUSBMDMSession::PortPath(const CString& link, QTKDeviceId deviceId)
{
    std::vector<BYTE> data;
    DWORD type = 0;
    if (qtk::sessions::SessionGetCustomInterfaceProperty(link, "PortName", data, type, deviceId) == 0 &&
        type == REG_SZ) {
        // Registry text need not end in a zero, so one is added before the bytes are read as a
        // string. "COM12" then becomes "\\.\COM12", the form Windows needs for port numbers above
        // 9.
        data.push_back(0);
        CString port(reinterpret_cast<const char*>(data.data()));
        if (!port.IsEmpty()) return "\\\\.\\" + port;
    }
    return link;
}

bool CQTKUSBMDMSession::ConfigurePort(HANDLE port, const COMMTIMEOUTS& timeouts, const PortSetupLines& lines)
{
    const QTKDeviceId id = GetDeviceId();
    // Aborts pending transfers and empties both queues first, so that nothing from before the
    // set-up is read as an answer later.
    if (!PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "%s", lines.purge);
        return false;
    }
    COMMTIMEOUTS copy = timeouts;
    if (!SetCommTimeouts(port, &copy)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, lines.timeouts, static_cast<int>(GetLastError()));
        return false;
    }
    DWORD errors = 0;
    // Clears a pending line error, which could otherwise keep the port from transferring.
    if (!ClearCommError(port, &errors, nullptr)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, lines.clear, static_cast<int>(GetLastError()));
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    // The current state is read first because SetCommState writes the whole structure: the fields
    // not set below, such as stop bits and flow control, keep the port's values.
    if (!GetCommState(port, &dcb)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, lines.getState, static_cast<int>(GetLastError()));
        return false;
    }
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, lines.setState, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

void CQTKUSBMDMSession::FillDescriptorBytes(CQTKInterfaceInfo& info, const CString& link)
{
    BYTE d[9] = {};
    // A failed descriptor read leaves the record's bytes as they are and does not stop the
    // interface from being added.
    if (GetInterfaceDescriptor(link, d, InterfaceNumberOf(link))) info.SetDescriptorBytes(d);
}

QTKInterfaceType CQTKUSBMDMSession::AddInterface(const CString& link, const CString& description)
{
    // Held from the search to the Add, so that two threads cannot both find the link unknown and
    // open it twice. Opening and configuring the port therefore happen under the lock.
    CQTKSingleLock lock(m_interfaceLock);
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    bool known = false;
    for (const CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_symbolicLink.CompareNoCase(link) == 0) {
            QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "|iMDM| - Create interface handle error = %i",
                   static_cast<int>(GetLastError()));
            type = info.m_interfaceType;
            known = true;
            break;
        }
    }
    if (!known) {
        // A port that cannot be opened leaves the type at QTK_INTF_UNDEFINED, which is what makes
        // AddInterfaceWithRetry try again.
        UniqueDeviceHandle port(Api().CreateFileA(PortPath(link, GetDeviceId()), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OVERLAPPED, nullptr));
        if (port) {
            CString stored;
            QTKInterfaceType chosen = ChooseType(description, GetSessionType(), stored);
            if (!ConfigurePort(port.get(), ReadTimeouts(link), kModemSetupLines))
                return QTK_INTF_UNDEFINED;  // the port closes with its owner
            CQTKInterfaceInfo info(link, stored, QTK_INVALID_HANDLE, chosen);
            FillDescriptorBytes(info, link);
            // Ownership passes from the local owner to the record only here, after the last early
            // return. From now on the handle must be closed through the record.
            info.m_handle = reinterpret_cast<QTKHandle>(port.release());
            m_interfaces.Add(info);
            type = chosen;
        }
    }
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|iMDM| - (%d), %s", type,
           platform::LogText(description).GetString());
    return type;
}

QTKInterfaceType CQTKUSBMDMSession::AddInterfaceWithRetry(const CString& link, const CString& description)
{
    int retries = 10, waitMs = 2000;
    ReadModemParams(retries, waitMs);
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    // With the defaults, ten failed tries ask for 10 * 2000 ms = 20 s of pauses. The interface
    // lock is free during them, as AddInterface takes it for each try. A configured count of 0 or
    // less tries nothing and returns QTK_INTF_UNDEFINED.
    for (int i = 0; i < retries; ++i) {
        type = AddInterface(link, description);
        if (type != QTK_INTF_UNDEFINED) break;
        QTKLog(GetDeviceId(), QTK_LOG_WARNING, QTK_LOGCAT_CORE, "|MDM| - Interface undefined");
        if (!qtk::threads::PauseBetweenAttempts(static_cast<DWORD>(waitMs))) break;
    }
    return type;
}

void CQTKUSBMDMSession::ReadModemParams(int& retries, int& waitMs) const
{
    const int defaultRetries = 10, defaultWait = 2000;
    CQTKSettings::GetIntWithDefault("MODEM_PARAMS", "MODEM_CREATE_RETRY", &defaultRetries, retries);
    CQTKSettings::GetIntWithDefault("MODEM_PARAMS", "MODEM_WAIT", &defaultWait, waitMs);
    // Callers cast the wait to DWORD, where -1 would become a wait of 4294967295 ms.
    if (waitMs < 0) waitMs = 0;
}

int CQTKUSBMDMSession::CloseInterface(CString description)
{
    CQTKSingleLock lock(m_interfaceLock);
    Lock();
    int result = qtk::sessions::CloseRecordByDescription(m_interfaces, description);
    Unlock();
    return result;
}

QTKInterfaceType CQTKUSBMDMSession::RemoveInterfaceByName(CString link, QTKInterfaceType& type)
{
    CQTKInterfaceInfo info;
    // Cancelled before the base class removes the record, while the handle can still be looked up,
    // so that a transfer blocked on the port returns.
    if (GetInterfaceByName(link, info) == 0) CancelPortIo(info.m_handle);
    return CQTKSession::RemoveInterfaceByName(link, type);
}

void CQTKUSBMDMSession::CancelPortIo(QTKHandle handle)
{
    // A read or write that waits on the port ends now, not when the port's time-outs run out: the
    // phone is gone.
    if (handle == QTK_INVALID_HANDLE) return;
    // CancelIoEx also returns false when nothing is pending; the fallback then has nothing to end
    // either.
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    // Every thread's requests on a real port; the seam's cancel for a simulated one.
    if (!CancelIoEx(port, nullptr)) Api().CancelIo(port);
}

bool CQTKUSBMDMSession::RemoveAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    for (const CQTKInterfaceInfo& info : m_interfaces) {
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSession::Removing modem interface %s",
               platform::LogText(info.m_symbolicLink).GetString());
        // The order matters: the cancel needs the handle still open, and the removal is announced
        // only after the port is closed.
        CancelPortIo(info.m_handle);
        qtk::sessions::CloseDeviceHandle(info.m_handle);
        qtk::sessions::BroadcastRemoval(GetDeviceId(), info.m_interfaceType);
    }
    // Until this line the records hold handle values that are already closed, so the lock must
    // cover the loop and the clearing together.
    m_interfaces.RemoveAll();
    return true;
}

void CQTKUSBMDMSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    for (CQTKInterfaceInfo& info : m_interfaces) {
        qtk::sessions::CloseDeviceHandle(info.m_handle);
        info.m_handle = QTK_INVALID_HANDLE;
    }
    m_interfaces.RemoveAll();
}

// Asks the hub for the configuration descriptor and walks it for the interface with the given
// number. descriptor9 must have room for 9 bytes and is written only when the result is true.
bool CQTKUSBMDMSession::GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber)
{
    const QTKDeviceId id = GetDeviceId();
    CString hubLink;
    int port = 0;
    if (CQTKUSBUtilities::GetParentHubSymbolicName(link, hubLink) != QTK_OK ||
        CQTKUSBUtilities::GetDeviceConnectionIndex(link, hubLink, port) != QTK_OK)
        return false;
    // Hub requests complete at once; the handle is synchronous so none can outlive this call.
    UniqueDeviceHandle hub(Api().CreateFileA(hubLink, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hub) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBMDMSession::GetInterfaceDescriptor: Could not create hub handle");
        return false;
    }
    // One buffer of 12 + 255 = 267 bytes serves as request and answer: the hub returns the header
    // again, with the descriptor data behind it.
    BYTE request[kHubRequestHeader + kConfigurationRead] = {};
    // The connection index fills bytes 0 to 3. The setup packet starts at byte 4, with wValue at
    // offset 2 and wLength at offset 6 in it, low byte first.
    std::memcpy(request, &port, 4);
    request[4 + 2] = 0x00;  // wValue 0x0200: configuration descriptor, index 0
    request[4 + 3] = 0x02;
    request[4 + 6] = static_cast<BYTE>(kConfigurationRead);
    DWORD n = 0;
    if (!Api().DeviceIoControl(hub.get(), IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof(request),
                               request, sizeof(request), &n, nullptr)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBMDMSession::GetInterfaceDescriptor - IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, Error = %i",
               static_cast<int>(GetLastError()));
        return false;
    }
    const BYTE* config = request + kHubRequestHeader;
    // Only what the hub returned and what the descriptor claims, never past the bytes read.
    DWORD got = n > kHubRequestHeader ? n - kHubRequestHeader : 0;
    // The total length is in bytes 2 and 3, low byte first: 0x43 0x00 is 67. With fewer than 4
    // bytes received it counts as 0 and the walk below does not start.
    DWORD total = got >= 4 ? static_cast<DWORD>(config[2] | (config[3] << 8)) : 0;
    if (total > got) total = got;
    // Starts behind the 9-byte configuration descriptor. With an interface at 9 and two endpoints
    // at 18 and 25, the next interface is found at 32. The condition keeps the length and type
    // bytes inside the data.
    for (DWORD at = 9; at + 2 <= total;) {
        const BYTE length = config[at];
        const BYTE kind = config[at + 1];
        if (length == 9 && kind == kInterfaceDescriptorType && at + 9 <= total) {
            // Byte 2 is the interface number. The first match wins, so of several alternate
            // settings the one listed first is returned.
            if (config[at + 2] == interfaceNumber) {
                std::memcpy(descriptor9, config + at, 9);
                QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                       "CQTKUSBMDMSession::GetStringDescriptor:Found index for interface = %i", config[at + 8]);
                return true;
            }
            at += 9;
        } else if (length == 7 && kind == kEndpointDescriptorType) {
            at += 7;
        } else {
            // Other descriptors are passed one byte at a time, so the walk moves on even when a
            // length byte is 0.
            at += 1;
        }
    }
    QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
           "CQTKUSBMDMSession::GetInterfaceDescriptor - Unable to find Interface Descriptor ");
    return false;
}

CString CQTKUSBMDMSession::GetSessionName()
{
    return m_ownSessionName;
}

void CQTKUSBMDMSession::SetSessionName(CString name)
{
    m_ownSessionName = name;
}
