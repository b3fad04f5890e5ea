// blanpeer.exe started by a test or a benchmark.
#include "tools/blanpeer/BlanPeerProcess.h"

#include <cstdlib>
#include <fstream>

namespace blanpeer {

namespace {
constexpr DWORD kPublishWaitMs = 10000;
constexpr DWORD kExitWaitMs = 5000;
// The peer ends by itself after this even when a test dies before its destructor runs.
constexpr int kLifetimeSeconds = 90;
constexpr DWORD kPollMs = 20;

std::string DefaultExe()
{
    if (const char* exe = std::getenv("HALVANE_BLANPEER_EXE"); exe && *exe) return exe;
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string own(path, n < MAX_PATH ? n : 0);
    const size_t slash = own.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : own.substr(0, slash + 1) + "blanpeer.exe";
}
}  // namespace

BlanPeerProcess::~BlanPeerProcess()
{
    if (!m_process) return;
    TerminateProcess(m_process.get(), 0);
    WaitForSingleObject(m_process.get(), kExitWaitMs);
}

bool BlanPeerProcess::Start(const std::string& options, const CString& folder, std::string exe)
{
    if (exe.empty()) exe = DefaultExe();
    if (exe.empty()) return Fail("no blanpeer.exe to start");
    const std::string portFile = std::string(folder.GetString()) + "\\blanpeer.ports";
    std::string command = "\"" + exe + "\" --port-file \"" + portFile + "\" --lifetime " +
                          std::to_string(kLifetimeSeconds) + " " + options;
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return Fail("cannot start " + exe + ", error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    m_process.reset(pi.hProcess);
    // The peer renames its finished file into place, yet just after the rename the file can still be
    // held by the renaming process and fail to open: it counts only once it was read.
    bool published = false;
    for (DWORD waited = 0; waited < kPublishWaitMs; waited += kPollMs) {
        published = published || GetFileAttributesA(portFile.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (published && ReadPorts(portFile)) return true;
        if (WaitForSingleObject(m_process.get(), kPollMs) == WAIT_OBJECT_0) break;
    }
    if (ReadPorts(portFile)) return true;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_process.get(), &code);
    if (code != STILL_ACTIVE) return Fail("blanpeer ended with exit code " + std::to_string(code));
    return Fail(published ? "the port file names no service port" : "no port file within the wait");
}

bool BlanPeerProcess::ReadPorts(const std::string& portFile)
{
    m_ports.clear();
    std::ifstream lines(portFile);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.rfind('=');
        if (eq != std::string::npos) m_ports[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return m_ports.count("service-port") != 0;
}

bool BlanPeerProcess::Fail(const std::string& why)
{
    m_failure = why;
    return false;
}

int BlanPeerProcess::Port(const std::string& name) const
{
    auto it = m_ports.find(name);
    return it == m_ports.end() ? 0 : it->second;
}

}  // namespace blanpeer
