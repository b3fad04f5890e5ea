// The BLAN session's sockets: the service-port query, one connection per service, reads and writes.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKBlanServiceReply.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/log/LogText.h"
#include "platform/win/UniqueSocket.h"

#include <ws2tcpip.h>

#include <string>

namespace {

// The whole service-list answer must come within this time.
constexpr DWORD kServiceReplyWaitMs = 5000;
// A connect gets as long as Windows' own gives a phone that does not answer (its SYN retries).
constexpr DWORD kConnectWaitMs = 21000;

SOCKET AsSocket(QTKHandle handle)
{
    return static_cast<SOCKET>(handle);
}

// Dotted IPv4 text only: the address comes from the phone, and a name would be looked up elsewhere.
bool ParseAddress(const CString& text, int port, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<u_short>(port));
    return !text.IsEmpty() && inet_pton(AF_INET, text.GetString(), &out.sin_addr) == 1;
}

// Waits for the socket to become readable (or writable) within ms; false on time-out or error.
bool WaitReady(SOCKET s, bool write, DWORD ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = ToTimeval(ms);
    int n = write ? select(0, nullptr, &set, nullptr, &tv) : select(0, &set, nullptr, nullptr, &tv);
    return n > 0;
}

DWORD Remaining(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
}

// A socket's network events on an event of its own, for the waits of the device-change thread:
// unlike select, they also end when the thread is asked to stop. The socket is non-blocking while
// they last and blocking again afterwards.
class SocketEvents {
public:
    SocketEvents(SOCKET s, long events) : m_socket(s), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_selected = m_event && WSAEventSelect(s, m_event.get(), events) == 0;
    }
    ~SocketEvents()
    {
        if (!m_selected) return;
        WSAEventSelect(m_socket, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(m_socket, FIONBIO, &blocking);
    }
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    explicit operator bool() const { return m_selected; }

    // Waits until one of the events came; 0, or the event's own error (for FD_CONNECT, bit), or
    // WSAETIMEDOUT at the deadline, WSAEINTR when the thread is asked to stop.
    int Wait(long wanted, int bit, ULONGLONG deadline)
    {
        for (;;) {
            WSANETWORKEVENTS came{};
            if (WSAEnumNetworkEvents(m_socket, m_event.get(), &came) != 0) return WSAGetLastError();
            if (came.lNetworkEvents & wanted) return came.iErrorCode[bit];
            // The phone's own network: on its lane, the other phones' records go by meanwhile.
            const DWORD waited = qtk::threads::WaitGivingWay(m_event.get(), Remaining(deadline));
            if (waited == qtk::threads::kStopped) return WSAEINTR;
            if (waited != WAIT_OBJECT_0) return WSAETIMEDOUT;
        }
    }

private:
    SOCKET m_socket;
    UniqueHandle m_event;
    bool m_selected = false;
};

// connect, bounded by kConnectWaitMs and the thread's stop; 0 or the Windows Sockets error.
int ConnectUnlessStopping(SOCKET s, const sockaddr_in& to)
{
    SocketEvents events(s, FD_CONNECT);
    if (!events) return WSAGetLastError();
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) return 0;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return WSAGetLastError();
    return events.Wait(FD_CONNECT, FD_CONNECT_BIT, GetTickCount64() + kConnectWaitMs);
}

// Receives until count bytes came, the peer closed, an error, the deadline or the thread's stop; the
// bytes received.
size_t ReceiveUpTo(SOCKET s, SocketEvents& events, char* out, size_t count, ULONGLONG deadline, int& error)
{
    size_t got = 0;
    error = 0;
    while (got < count) {
        const int n = recv(s, out + got, static_cast<int>(count - got), 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            error = WSAGetLastError();
            break;
        }
        // An error of the events themselves shows in the next recv.
        const int waited = events.Wait(FD_READ | FD_CLOSE, FD_READ_BIT, deadline);
        if (waited == WSAETIMEDOUT || waited == WSAEINTR) break;
    }
    return got;
}

UniqueSocket NewStreamSocket()
{
    return UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool SetDontLinger(SOCKET s)
{
    BOOL dontLinger = FALSE;
    return setsockopt(s, SOL_SOCKET, SO_DONTLINGER, reinterpret_cast<const char*>(&dontLinger), sizeof(dontLinger)) ==
           0;
}

}  // namespace

bool CQTKBlanSocketSession::QueryServicePort(const CString& phoneIp, bool& unreachable)
{
    unreachable = false;
    Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetServiceInfo - IP address passed = (%s)", phoneIp.GetString());
    int port = kServicePort;
    CQTKSettings::GetIntWithDefault("BLAN", "SERVICE_PORT", &kServicePort, port);
    sockaddr_in phone{};
    if (!ParseAddress(phoneIp, port, phone)) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetServiceInfo - Host not found, or invalid address. Error = (%d)",
            WSAHOST_NOT_FOUND);
        return false;
    }
    if (m_netType != NET_RNDIS) return false;
    UniqueSocket s = NewStreamSocket();
    if (!s) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetServiceInfo - Unable to create socket. Error = (%d)",
            WSAGetLastError());
        return false;
    }
    if (!SetDontLinger(s.get()))
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetServiceInfo - Unable to set the socket opts. Error = (%d)",
            WSAGetLastError());
    if (const int error = ConnectUnlessStopping(s.get(), phone); error != 0) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetServiceInfo - Connect error with SERVICE_PORT. Error = (%d)",
            error);
        unreachable = error == WSAEHOSTUNREACH;
        return false;
    }
    // The phone sends its list unasked; TCP may deliver it in any number of pieces.
    const ULONGLONG deadline = GetTickCount64() + kServiceReplyWaitMs;
    BYTE header[4] = {};
    int error = 0;
    std::string text;
    SocketEvents events(s.get(), FD_READ | FD_CLOSE);
    if (!events) error = WSAGetLastError();
    if (events && ReceiveUpTo(s.get(), events, reinterpret_cast<char*>(header), sizeof(header), deadline, error) ==
                      sizeof(header)) {
        const std::uint32_t length = qtk::blan::ReplyLength(header);
        if (length <= qtk::blan::kMaxServiceReply) {
            text.assign(length, '\0');
            text.resize(ReceiveUpTo(s.get(), events, text.data(), length, deadline, error));
        }
    }
    if (error != 0) Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetServiceInfo recv error. Error = (%d)", error);
    for (const qtk::blan::ServiceLine& line : qtk::blan::ParseServiceReply(text)) {
        const QTKBLANService service{line.name, qtk::blan::ServiceTypeByName(line.name), line.port};
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetServiceInfo - Adding interface (%s) with port (%d)",
            platform::LogText(service.name).GetString(), service.port);
        if (!TakeService(service, GetPortStatus(service.port, GetStatusKey(service.name)))) break;
    }
    return !m_services.IsEmpty();
}

QTKInterfaceType CQTKBlanSocketSession::AddInterface(const CString& link, const QTKBLANService* service)
{
    qtk::threads::AbortOn removed(m_removed.get());
    if (!service) {
        Log(QTK_LOG_ERROR, "|iBLAN| - Invalid parameter");
        return QTK_INTF_UNDEFINED;
    }
    BYTE descriptor[CQTKUSBUtilities::kInterfaceDescriptorSize] = {};
    if (CQTKUSBUtilities::GetInterfaceDescriptor(link, descriptor) != QTK_OK)
        Log(QTK_LOG_WARNING, "|iBLAN| - IntfDesc failed");
    CString hostIp = GetHostIP(0);
    if (hostIp.IsEmpty()) hostIp = GetHostIPAddressFromRegistry(AdapterNameOf(link));
    sockaddr_in host{};
    if (hostIp.IsEmpty() || !ParseAddress(hostIp, 0, host)) {
        Log(QTK_LOG_ERROR, "|iBLAN| - Host IP not found, or invalid address");
        return QTK_INTF_UNDEFINED;
    }
    const CString phoneIp = GetPhoneIP();
    Log(QTK_LOG_NORMAL, "|iBLAN| - IP Address = (%s)", phoneIp.GetString());
    CString pid;
    CQTKUSBUtilities::GetPIDFromSymbolicName(link, pid);
    int count = 0, interval = 0;
    GetIntfRetryPair(pid.MakeLower(), service->type, count, interval);
    Log(QTK_LOG_NORMAL, "|iBLAN| - Retry Count = (%d), Retry Interval = (%d)", count, interval);
    sockaddr_in phone{};
    const bool phoneAddressValid = ParseAddress(phoneIp, service->port, phone);
    for (int attempt = 0; attempt <= count; ++attempt) {
        // A fresh socket per attempt: a socket whose connect failed is not reused.
        UniqueSocket s = NewStreamSocket();
        if (!s) {
            Log(QTK_LOG_ERROR, "|iBLAN| - Unable to create socket. Error = (%d)", WSAGetLastError());
            return QTK_INTF_UNDEFINED;
        }
        if (!SetDontLinger(s.get()))
            Log(QTK_LOG_ERROR, "|iBLAN| - Unable to set the socket opts. Error = (%d)", WSAGetLastError());
        if (bind(s.get(), reinterpret_cast<const sockaddr*>(&host), sizeof(host)) != 0)
            Log(QTK_LOG_ERROR, "|iBLAN| - Unable to bind port (%d). Error = (%d)", service->port, WSAGetLastError());
        const int error = phoneAddressValid ? ConnectUnlessStopping(s.get(), phone) : WSAEADDRNOTAVAIL;
        if (error == 0) {
            CQTKInterfaceInfo info(link, service->name, static_cast<QTKHandle>(s.release()), service->type);
            info.m_interfaceNumber = descriptor[2];
            CQTKSingleLock lock(m_interfaceLock);
            m_interfaces.Add(info);
            Log(QTK_LOG_NORMAL, "|iBLAN| - Port (%d) connected", service->port);
            return service->type;
        }
        Log(QTK_LOG_ERROR, "|iBLAN| - Can't connect to port (%d). Error = (%d)", service->port, error);
        if (error == WSAEINTR) break;  // the thread is asked to stop
        if (attempt < count && count != 0 && interval != 0 &&
            !qtk::threads::PauseBetweenAttempts(static_cast<DWORD>(interval)))
            break;
    }
    return QTK_INTF_UNDEFINED;
}

QTKResultCode CQTKBlanSocketSession::ReadData(QTKHandle handle, int, BYTE* buffer, DWORD& length, DWORD timeoutMs, int)
{
    const SOCKET s = AsSocket(handle);
    if (!buffer || handle == QTK_INVALID_HANDLE) {
        length = 0;
        Log(QTK_LOG_ERROR, "BLANSocketSession::ReadData - Failed");
        return QTK_ERR_SOCKET_IO;
    }
    if (!WaitReady(s, false, timeoutMs)) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::ReadData - Timeout. Error = (%d)", WSAGetLastError());
        return QTK_ERR_TIMEOUT;
    }
    const int n = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
    if (n <= 0) {
        length = 0;
        Log(QTK_LOG_ERROR, "BLANSocketSession::ReadData - Failed");
        return QTK_ERR_SOCKET_IO;
    }
    length = static_cast<DWORD>(n);
    return QTK_OK;
}

namespace {
// The socket non-blocking for the scope, blocking again afterwards.
class NonBlockingScope {
public:
    explicit NonBlockingScope(SOCKET s) : m_socket(s)
    {
        u_long on = 1;
        if (m_socket != INVALID_SOCKET) ioctlsocket(m_socket, FIONBIO, &on);
    }
    ~NonBlockingScope()
    {
        u_long off = 0;
        if (m_socket != INVALID_SOCKET) ioctlsocket(m_socket, FIONBIO, &off);
    }
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;

private:
    SOCKET m_socket;
};
}  // namespace

bool CQTKBlanSocketSession::WriteData(QTKHandle handle, int, const BYTE* buffer, DWORD& length, DWORD timeoutMs)
{
    const SOCKET s = AsSocket(handle);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // A send is bounded by the time-out, never by a peer that stops reading.
    NonBlockingScope nonBlocking(handle != QTK_INVALID_HANDLE ? s : INVALID_SOCKET);
    DWORD sent = 0;
    while (buffer && handle != QTK_INVALID_HANDLE && sent < length) {
        if (!WaitReady(s, true, Remaining(deadline))) {
            Log(QTK_LOG_ERROR, "BLANSocketSession::WriteData - Timeout. Error = (%d)", WSAGetLastError());
            length = sent;
            return false;
        }
        const int n = send(s, reinterpret_cast<const char*>(buffer) + sent, static_cast<int>(length - sent), 0);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        if (n <= 0) break;
        sent += static_cast<DWORD>(n);
    }
    if (buffer && handle != QTK_INVALID_HANDLE && sent == length) return true;
    Log(QTK_LOG_ERROR, "BLANSocketSession::WriteData - Failed");
    qtk::sessions::DumpPacket(GetDeviceId(), buffer, buffer ? length : 0);
    length = 0;
    return false;
}
