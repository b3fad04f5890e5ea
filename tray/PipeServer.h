// The pipe the launcher service uses to ask the tray program to close: one client at a time, the one
// request "DISCONNECT" answered "ACK".
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/afx/WorkerThread.h"
#include "tray/AppLog.h"

#include <functional>

namespace tray {

struct PipeServerOptions {
    CString name = "\\\\.\\pipe\\corvalin_connect_service";
    // Back-off after a failed creation: the first pause, doubled up to the last.
    DWORD firstRetryMs = 50;
    DWORD maxRetryMs = 4000;
    // How long the answer waits for the client to read it before the instance closes.
    DWORD answerLingerMs = 2000;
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

private:
    enum class Served { NextClient, Finished, Stopped };

    DWORD Run(HANDLE stop);
    HANDLE CreateInstance(HANDLE stop, DWORD& lastLoggedError, DWORD& pauseMs);
    bool WaitForClient(HANDLE pipe, HANDLE stop);
    Served ServeClient(HANDLE pipe, HANDLE stop);
    // One whole message: true with its first kMessageBytes in buffer and their count; false when the
    // client went or the server was stopped.
    bool ReadMessage(HANDLE pipe, HANDLE stop, char* buffer, DWORD& length);
    bool WriteAnswer(HANDLE pipe, HANDLE stop);
    void LingerForClient(HANDLE pipe, HANDLE stop);

    CAppLog* m_pLog;
    std::function<void()> m_onDisconnect;
    PipeServerOptions m_options;
    platform::WorkerThread m_thread;
};

}  // namespace tray
