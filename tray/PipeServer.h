// The pipe the launcher service uses to ask the tray program to close: the one request "DISCONNECT"
// answered "ACK". Clients are served side by side, a silent one is dropped, and a listening instance
// always holds the name.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/afx/WorkerThread.h"
#include "tray/AppLog.h"

#include <functional>
#include <memory>
#include <vector>

namespace tray {

struct PipeServerOptions {
    CString name = "\\\\.\\pipe\\corvalin_connect_service";
    // Back-off after a failed creation: the first pause, doubled up to the last.
    DWORD firstRetryMs = 50;
    DWORD maxRetryMs = 4000;
    // How long the answer waits for the client to read it before the instance closes.
    DWORD answerLingerMs = 2000;
    // A client that sends no message for this long is dropped: nobody holds an instance by silence.
    DWORD clientSilenceMs = 2000;
    // Connected clients served at once; one more arriving drops the longest connected.
    size_t maxClients = 8;
};

// What one message of a client asks: the text up to its first NUL, compared without regard to case.
bool IsDisconnectRequest(const char* bytes, DWORD length);

class CPipeServer {
public:
    // onDisconnect runs on the server's thread once "ACK" went out; the thread ends after it.
    CPipeServer(CAppLog* log, std::function<void()> onDisconnect, PipeServerOptions options = {});
    ~CPipeServer();
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    bool Start();
    // Ends the thread whatever it is waiting for, and joins it.
    void Stop();

    static constexpr DWORD kMessageBytes = 1024;

    struct Instance;

private:
    enum class Served { Waiting, Dropped, Finished };

    DWORD Run(HANDLE stop);
    // A new listening instance; false when none could be made (the next try waits until m_retryAt).
    bool Listen(bool first, DWORD& lastLoggedError, DWORD& pauseMs);
    // The listening instance has its client: it joins the clients and the next one listens.
    void Accept(DWORD& lastLoggedError, DWORD& pauseMs);
    // Starts the wait for a client on the instance; false (logged) when it cannot wait.
    bool WaitForConnection(Instance& instance);
    Served Advance(Instance& client, HANDLE stop);
    bool StartRead(Instance& client);
    bool WriteAnswer(HANDLE pipe, HANDLE stop);
    void LingerForClient(HANDLE pipe, HANDLE stop);
    DWORD NextTimeout() const;
    void DropSilentClients();

    CAppLog* m_pLog;
    std::function<void()> m_onDisconnect;
    PipeServerOptions m_options;
    std::unique_ptr<Instance> m_listening;
    std::vector<std::unique_ptr<Instance>> m_clients;  // in the order they connected
    ULONGLONG m_retryAt = 0;
    platform::WorkerThread m_thread;
};

}  // namespace tray
