// Sessions and the loopback Tavx phone of the launcher and instance tests.
#include "tests/tclauncher/TcTestSessions.h"

#include <ws2tcpip.h>

#include <vector>

namespace tctest {

using platform::device::sim::Bytes;

namespace {
// Gives the tests phones without hardware. TcSession holds at most a made-up interface record,
// while SocketTcSession connects to a LoopbackTavxPhone and uses the socket itself as the
// interface handle. The phone's thread accepts one connection, reads a packet, looks up the answer
// in the script and sends the replies until the host closes or the destructor stops it. That
// thread waits in steps of this length, so it notices the stop flag soon.
constexpr DWORD kStepMs = 100;

// A timeout and a select error both give false. A closed peer also counts as readable, and the
// recv that follows reports it. 1500 ms becomes 1 s and 500000 microseconds.
bool Readable(SOCKET s, DWORD ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &tv) == 1;
}
}  // namespace

TcSession::TcSession(QTKDeviceId id, int tciProtocol, QTKHandle handle, int connectionKind) : m_kind(connectionKind)
{
    QTKDeviceSessionInfo info;
    info.TID = CString::FormatS("7.%u", static_cast<unsigned>(id));
    info.productId = "pid_4a02";
    info.deviceId = id;
    Initialize(info);
    SetTCIProtocolNumber(tciProtocol);
    if (handle != QTK_INVALID_HANDLE) {
        CQTKInterfaceInfo info("\\\\?\\usb#vid_3c1e&pid_4a02#test", "Corvalin Test Command", handle,
                               QTK_INTF_TEST_COMMAND);
        AppendInterface(info);
    }
}

LoopbackTavxPhone::LoopbackTavxPhone()
{
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(at);
    // The port in the address is 0, so bind takes a free one and getsockname reads it back. After
    // any failure Port() stays 0 and no thread runs, which callers must check.
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
        listen(m_listener, 1) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return;
    m_port = ntohs(at.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

LoopbackTavxPhone::~LoopbackTavxPhone()
{
    // The thread uses the listener, so the order is stop, join, then close; closing first would
    // take the socket away during a wait.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
}

bool LoopbackTavxPhone::ReadExactly(SOCKET s, BYTE* at, int n)
{
    while (n > 0 && !m_stop) {
        if (!Readable(s, kStepMs)) continue;
        const int got = recv(s, reinterpret_cast<char*>(at), n, 0);
        if (got <= 0) return false;
        at += got;
        n -= got;
    }
    return n == 0;
}

void LoopbackTavxPhone::Serve()
{
    SOCKET peer = INVALID_SOCKET;
    while (!m_stop && peer == INVALID_SOCKET)
        if (Readable(m_listener, kStepMs)) peer = accept(m_listener, nullptr, nullptr);
    auto responder = platform::device::sim::SimTcResponder::Create("tavx");
    while (!m_stop && peer != INVALID_SOCKET) {
        Bytes packet(12);
        if (!ReadExactly(peer, packet.data(), 12)) break;
        // The last four header bytes are the payload length, high byte first: 00 00 00 02 gives 2
        // and a packet of 14 bytes.
        const size_t length = (size_t{packet[8]} << 24) | (packet[9] << 16) | (packet[10] << 8) | packet[11];
        packet.resize(12 + length);
        if (length && !ReadExactly(peer, packet.data() + 12, static_cast<int>(length))) break;
        platform::device::sim::SimTcCommand command;
        if (!responder->Parse(packet, &command)) continue;
        const auto answer = m_script.Answer(command, responder->UnknownStatus());
        for (const Bytes& reply : responder->Reply(answer))
            send(peer, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0);
    }
    // Reaching this point unstopped means a read failed or the host closed; an end caused by the
    // destructor must not count as a close.
    if (!m_stop) m_sawClose = true;
    if (peer != INVALID_SOCKET) closesocket(peer);
}

SocketTcSession::SocketTcSession(QTKDeviceId id, unsigned short port) : TcSession(id, 4, QTK_INVALID_HANDLE, 4)
{
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (m_socket == INVALID_SOCKET || connect(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
        if (m_socket != INVALID_SOCKET) closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        return;
    }
    AppendInterface(CQTKInterfaceInfo("blan", "Corvalin Test Command", Handle(), QTK_INTF_TEST_COMMAND));
}

SocketTcSession::~SocketTcSession()
{
    // The base destructor can no longer reach this class's override, so the socket has to be
    // closed here. After an earlier close this does nothing to it.
    SocketTcSession::CloseAllInterfaces();
}

void SocketTcSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    m_interfaces.RemoveAll();
}

bool SocketTcSession::RemoveAllInterfaces()
{
    CloseAllInterfaces();
    return true;
}

QTKResultCode SocketTcSession::ReadData(QTKHandle handle, int, BYTE* buffer, DWORD& length, DWORD timeoutMs, int)
{
    const SOCKET s = static_cast<SOCKET>(handle);
    if (!Readable(s, timeoutMs)) return QTK_ERR_TIMEOUT;
    const int got = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
    // recv gives 0 when the peer has closed, which is an error here and not an empty read.
    if (got <= 0) return QTK_ERR_SOCKET_IO;
    length = static_cast<DWORD>(got);
    return QTK_OK;
}

bool SocketTcSession::WriteData(QTKHandle handle, int, const BYTE* buffer, DWORD& length, DWORD)
{
    const int sent =
        send(static_cast<SOCKET>(handle), reinterpret_cast<const char*>(buffer), static_cast<int>(length), 0);
    if (sent < 0) return false;
    length = static_cast<DWORD>(sent);
    return true;
}

void SocketTcSession::CloseInterfaceHandle(const CQTKInterfaceInfo& info)
{
    CQTKInterfaceInfo record;
    // A handle without a record is ignored, so a number closed earlier and since reused by the
    // system is left alone.
    if (info.m_handle == QTK_INVALID_HANDLE || GetInterfaceByHandle(info.m_handle, record) != 0) return;
    CQTKSingleLock lock(m_interfaceLock);
    for (CQTKInterfaceInfo& r : m_interfaces) {
        if (r.m_handle != info.m_handle) continue;
        closesocket(static_cast<SOCKET>(r.m_handle));
        // The record stays but loses its handle, and clearing m_socket as well keeps the
        // destructor from closing the same number twice.
        r.m_handle = QTK_INVALID_HANDLE;
        m_socket = INVALID_SOCKET;
    }
}

}  // namespace tctest
