// The BLAN session: construction, initialisation (the adapter and its DHCP server), the connection
// records and their removal, reconnection to a new set of services.
#include "phonelib/sessions/QTKBlanSocketSession.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "platform/log/LogText.h"
#include "platform/win/UniqueSocket.h"
#include "tcutil/TCIInterface.h"

#include <algorithm>
#include <cstdarg>

namespace {

// Runs the life of one network connection to a phone. Initialize works out the network type from
// the driver's service name and waits for the PC's adapter to be ready; AddInterface then finds
// the phone's address and adds an interface for each service. Reconnect later brings the open
// interfaces in line with a changed service list, and RemoveAllInterfaces ends them all. The
// session lock guards the address and the services, the interface lock guards the connection
// records, and the m_removed event lets a removal interrupt a reconnection.
constexpr DWORD kDhcpRetryWaitMs = 500;
constexpr int kDefaultInitRetries = 60;
constexpr int kMaxInitRetries = 600;
constexpr int kBlanSessionKind = 13;
constexpr int kBlanTciProtocol = 4;
constexpr QTKInterfaceType kAllInterfacesRemoved = 255;

// Marks the handle invalid after closing, so a second call on the same record does nothing.
void CloseSocket(QTKHandle& handle)
{
    if (handle != QTK_INVALID_HANDLE) closesocket(static_cast<SOCKET>(handle));
    handle = QTK_INVALID_HANDLE;
}

// Matches on part of the name, so "usb_rndisx" is NET_RNDIS. A name that fits nothing gives
// NET_OTHER, which Initialize logs but does not treat as an error.
int NetTypeOf(const CString& service)
{
    if (service.Find("rndis") >= 0) return CQTKBlanSocketSession::NET_RNDIS;
    if (service.Find("Corvalin_NA") >= 0 || service.Find("Corvausbnet") >= 0 || service.Find("Cvl3gdcnet") >= 0)
        return CQTKBlanSocketSession::NET_CORVALIN_USBNET;
    return CQTKBlanSocketSession::NET_OTHER;
}

}  // namespace

CQTKBlanSocketSession::CQTKBlanSocketSession(const CString& link) : m_link(link)
{
    SetDeviceId(QTK_NO_DEVICE_ID);
    m_initialized = 0;
    SetTCIProtocolNumber(kBlanTciProtocol);
    SetProductString("N/A");
    SetKind(kBlanSessionKind);
    SetConnectionKind(QTK_CONNECTION_TCP);
    // Used when the setting is absent: the phone's address is then one above the address in the
    // driver's registry value.
    const int defaultOffset = 1;
    CQTKSettings::GetIntWithDefault("BLAN", "ipoffset", &defaultOffset, m_ipOffset);
}

CQTKBlanSocketSession::~CQTKBlanSocketSession()
{
    {
        CQTKSingleLock lock(m_interfaceLock);
        // No removal messages are posted from the destructor; CloseAllInterfaces is the path that
        // announces.
        CloseSockets(false);
        m_interfaces.RemoveAll();
    }
    // Also from the trash, but only the instance this session set up (see the USB driver session).
    TCIReleaseFor(GetDeviceId(), this);
}

void CQTKBlanSocketSession::Log(std::int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not taken for a format.
    QTKLog(GetDeviceId(), level, QTK_LOGCAT_CORE, "%s", text.GetString());
}

int CQTKBlanSocketSession::Initialize(const QTKDeviceSessionInfo& info)
{
    int result = CQTKSession::Initialize(info);
    if (result != QTK_OK) {
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Initialize - Failed on CQTKSession::Initialize");
        return result;
    }
    CString service;
    result = CQTKUSBUtilities::GetServiceString(info.symbolicName, service);
    if (result != QTK_OK) {
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Initialize - Unable to get service string");
        return result;
    }
    // Has to come before SetUSBIndex, which chooses the index from this type.
    m_netType = NetTypeOf(service);
    if (m_netType == NET_OTHER)
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Initialize - Unknown service string (%s)", service.GetString());
    m_link = info.symbolicName;
    CString link = m_link;
    SetTCIProtocol(link);
    SetUSBIndex();
    // -1 means that the setting has not been read yet; it is read only when the first attempt
    // finds DHCP not ready.
    int retries = -1;
    for (;;) {
        result = GetHostAdapterInfo(m_link, m_hostAdapter);
        if (result != QTK_ERR_DHCP_NOT_READY) break;
        if (retries < 0) {
            retries = kDefaultInitRetries;
            CQTKSettings::GetIntWithDefault("BLAN", "Init_Retry_Count", &kDefaultInitRetries, retries);
            // Keeps a bad setting from blocking the thread for long. The default of 60 retries
            // with 500 ms pauses waits about 30 seconds, and the limit of 600 about five minutes.
            retries = std::clamp(retries, 0, kMaxInitRetries);
        }
        if (retries == 0) break;
        --retries;
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Initialize - GetAdapterInfo retry count = (%d)", retries);
        // A pause that was cut short ends the loop with the DHCP error still in result, so
        // Initialize fails.
        if (!qtk::threads::PauseBetweenAttempts(kDhcpRetryWaitMs)) break;
    }
    if (result != QTK_OK) {
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Initialize - GetAdapterInfo failed. Error = (%d)", result);
        return result;
    }
    return QTK_OK;
}

QTKInterfaceType CQTKBlanSocketSession::AddInterface(const CString& link, const CString&)
{
    CQTKMutexLock hold(m_sessionLock);
    m_initialized = 0;
    CString ip;
    if (GetIPAddress(link, ip) != QTK_OK) return QTK_INTF_UNDEFINED;
    m_phoneIp = ip;
    // Needs the address found just above, because the phone is asked for its services there.
    GetServiceInfo(ip);
    for (const QTKBLANService& service : GetServices()) AddInterface(link, &service);
    m_initialized = 1;
    // One call covers all services, so the result is the value for the whole set and not a single
    // interface's type.
    return kAllInterfacesRemoved;
}

// Closes the socket but keeps the record with an invalid handle. Reconnect relies on this: its
// index loop stays valid, and it can recognise closed interfaces afterwards.
int CQTKBlanSocketSession::CloseInterface(CString description)
{
    CQTKSingleLock lock(m_interfaceLock);
    Lock();
    int result = QTK_ERR_INTERFACE_NOT_FOUND;
    for (CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_description.CompareNoCase(description) == 0) {
            CloseSocket(info.m_handle);
            result = QTK_OK;
            break;
        }
    }
    Unlock();
    return result;
}

// The caller must hold m_interfaceLock. The records stay in the list; only their handles become
// invalid.
void CQTKBlanSocketSession::CloseSockets(bool announce)
{
    CQTKMsgDispatcher* dispatcher = announce ? CQTKMsgDispatcher::GetInstance() : nullptr;
    for (CQTKInterfaceInfo& info : m_interfaces) {
        CloseSocket(info.m_handle);
        if (dispatcher) dispatcher->PostNotification(WM_QTK_DEVICE_REMOVAL, GetDeviceId(), info.m_interfaceType);
    }
}

void CQTKBlanSocketSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    CloseSockets(true);
}

bool CQTKBlanSocketSession::RemoveAllInterfaces()
{
    // Set before waiting for the lock, so that a reconnection in progress stops at its next check
    // and adds no further services. CloseAllInterfaces takes the same lock again below, so the
    // lock must allow re-entry.
    SetEvent(m_removed.get());
    CQTKSingleLock lock(m_interfaceLock);
    CloseAllInterfaces();
    m_interfaces.RemoveAll();
    return true;
}

// The interfaces share one network link, so whatever name is given, all of them go.
QTKInterfaceType CQTKBlanSocketSession::RemoveInterfaceByName(CString, QTKInterfaceType& type)
{
    RemoveAllInterfaces();
    type = kAllInterfacesRemoved;
    return kAllInterfacesRemoved;
}

void CQTKBlanSocketSession::CloseInterfaceHandle(const CQTKInterfaceInfo& info)
{
    CloseInterface(info.m_description);
}

// The parameter is not read: GetServiceInfo takes the statuses from the stored list, so
// SetBLANPortStaus has to run first for new ones to count.
QTKResultCode CQTKBlanSocketSession::Reconnect(const QTKBLANPortStatusList&)
{
    CQTKMutexLock hold(m_sessionLock);
    qtk::threads::AbortOn removed(m_removed.get());
    if (!GetServiceInfo(m_phoneIp)) return QTK_ERR_INI_VALUE;
    auto listed = [&](QTKInterfaceType type) {
        return std::any_of(m_services.begin(), m_services.end(),
                           [&](const QTKBLANService& s) { return s.type == type; });
    };
    QTKBLANServiceArray missing;
    {
        CQTKSingleLock lock(m_interfaceLock);
        for (int i = 0; i < m_interfaces.GetSize(); ++i) {
            if (listed(m_interfaces[i].m_interfaceType)) continue;
            Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Reconnect - Interface (%s) to be closed",
                platform::LogText(m_interfaces[i].m_description).GetString());
            CloseInterface(m_interfaces[i].m_description);
        }
        for (const QTKBLANService& service : GetServices()) {
            int at = -1;
            for (int i = 0; i < m_interfaces.GetSize() && at < 0; ++i)
                if (m_interfaces[i].m_interfaceType == service.type) at = i;
            // An interface with an open socket is left alone. One whose socket is closed loses its
            // old record and is queued to be added again.
            if (at >= 0 && m_interfaces[at].m_handle != QTK_INVALID_HANDLE) continue;
            if (at >= 0) m_interfaces.RemoveAt(at);
            missing.Add(service);
        }
    }
    QTKResultCode result = QTK_OK;
    // Runs after the interface lock is released, so a removal can get in between two services.
    for (const QTKBLANService& service : missing) {
        if (WaitForSingleObject(m_removed.get(), 0) == WAIT_OBJECT_0) return QTK_ERR_BLAN_RECONNECT;
        const QTKInterfaceType type = AddInterface(m_link, &service);
        // One failed service does not stop the others, but the whole call then reports an error.
        if (type != service.type) result = QTK_ERR_BLAN_RECONNECT;
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::Reconnect - Interface = (%i), InterfaceType = (%i)", service.port,
            type);
    }
    return result;
}

// Reconnect asks for services at this address, so a change takes effect there.
void CQTKBlanSocketSession::SetPhoneIP(const CString& ip)
{
    CQTKMutexLock hold(m_sessionLock);
    m_phoneIp = ip;
}

CString CQTKBlanSocketSession::GetPhoneIP()
{
    CQTKMutexLock hold(m_sessionLock);
    return m_phoneIp;
}
