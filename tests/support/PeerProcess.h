// A test peer program from tools/ started by the test: its ready file gives the loopback port it
// listens on; the peer is ended (by its own handle) when the object goes.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace testsupport {

// Folder of the built tools (HALVANE_TOOLS in the environment), without a trailing '\'.
CString ToolsFolder();
CString ToolPath(const char* exeName);

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs "exe --ready <scratch file> args..." and waits (bounded) for the port.
    bool Start(const CString& exe, const std::string& args, DWORD waitMs = 20000);
    unsigned short Port() const { return m_port; }
    std::string Url(const char* path) const;
    // Waits (bounded) for the peer to end by itself; its exit code, or -1.
    int Wait(DWORD waitMs);
    void Stop();

private:
    enum class StartResult { Ready, NotLaunched, Ended, NoPort, TimedOut };
    StartResult StartOnce(const CString& exe, const std::string& args, DWORD waitMs, DWORD& exitCode);

    UniqueHandle m_process;
    CString m_ready;
    unsigned short m_port = 0;
};

// Starts a program with a command line and waits for it; its exit code, or -1 on failure or time-out.
int RunProgram(const CString& exe, const std::string& args, DWORD waitMs);

}  // namespace testsupport
