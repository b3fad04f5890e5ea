// Sessions of the launcher and instance tests: one with a test-command interface record and a
// chosen TCI protocol number and connection kind, and one whose interface is a real loopback TCP
// socket to a Tavx phone of the test's own.
#pragma once

#include "phonelib/sessions/QTKSession.h"
#include "platform/simphone/SimTcResponder.h"

#include <winsock2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tctest {

class TcSession : public CQTKSession {
public:
    // handle QTK_INVALID_HANDLE: no test-command interface.
    TcSession(QTKDeviceId id, int tciProtocol, QTKHandle handle = 5, int connectionKind = 1);
    int GetConnectionKind() override { return m_kind; }
    void SetKindOfConnection(int kind) { m_kind = kind; }

private:
    int m_kind;
};

// A phone on 127.0.0.1 that answers Tavx packets from its script, one connection, every wait bounded.
class LoopbackTavxPhone {
public:
    LoopbackTavxPhone();
    ~LoopbackTavxPhone();
    unsigned short Port() const { return m_port; }
    platform::device::sim::SimTcScript& Script() { return m_script; }
    // True once the host closed the connection.
    bool SawClose() const { return m_sawClose.load(); }

private:
    void Serve();
    // Reads exactly n bytes while not stopped; false on close, error or stop.
    bool ReadExactly(SOCKET s, BYTE* at, int n);

    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    platform::device::sim::SimTcScript m_script;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sawClose{false};
    std::thread m_thread;
};

// A network session whose test-command interface is a connected socket.
class SocketTcSession : public TcSession {
public:
    SocketTcSession(QTKDeviceId id, unsigned short port);
    ~SocketTcSession() override;
    bool Connected() const { return m_socket != INVALID_SOCKET; }
    QTKHandle Handle() const { return static_cast<QTKHandle>(m_socket); }
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    void CloseInterfaceHandle(const CQTKInterfaceInfo& info) override;
    // Sockets are closed as sockets, never as file handles.
    void CloseAllInterfaces() override;
    bool RemoveAllInterfaces() override;

private:
    SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace tctest
