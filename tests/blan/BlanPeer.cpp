// tools/blanpeer.exe started by a test.
#include "tests/blan/BlanPeer.h"

#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <sstream>

namespace blantest {

namespace {
constexpr DWORD kPublishWaitMs = 10000;
constexpr DWORD kExitWaitMs = 5000;
// The peer ends by itself after this even when a test dies before its destructor runs.
constexpr int kLifetimeSeconds = 90;
}  // namespace

BlanPeer::~BlanPeer()
{
    // The handle is empty when Start was never called or could not create the process, so there is
    // nothing to end.
    if (!m_process) return;
    TerminateProcess(m_process.get(), 0);
    // TerminateProcess only asks for the end. The wait lets the peer's ports and files be released
    // before the test goes on.
    WaitForSingleObject(m_process.get(), kExitWaitMs);
}

bool BlanPeer::Start(const std::string& options, const CString& folder)
{
    const char* exe = std::getenv("HALVANE_BLANPEER_EXE");
    if (!exe || !*exe) return false;
    const std::string portFile = std::string(folder.GetString()) + "\\blanpeer.ports";
    std::string command = "\"" + std::string(exe) + "\" --port-file \"" + portFile + "\" --lifetime " +
                          std::to_string(kLifetimeSeconds) + " " + options;
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    m_process.reset(pi.hProcess);
    // An early exit of the peer also ends the wait, so a refused option does not cost the whole 10
    // seconds.
    const bool published = testsupport::PumpUntil(
        [&] { return GetFileAttributesA(portFile.c_str()) != INVALID_FILE_ATTRIBUTES ||
                     WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0; },
        kPublishWaitMs);
    std::istringstream lines(testsupport::ReadFileText(portFile.c_str()));
    for (std::string line; std::getline(lines, line);) {
        // The last equals sign divides the line: "QC Interface=4002" gives the name "QC Interface"
        // and the port 4002.
        const size_t eq = line.rfind('=');
        if (eq != std::string::npos) m_ports[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    // The wait also succeeds when the peer has died, so the service-port entry must confirm that
    // the ports were read.
    return published && m_ports.count("service-port") != 0;
}

int BlanPeer::Port(const std::string& name) const
{
    auto it = m_ports.find(name);
    return it == m_ports.end() ? 0 : it->second;
}

}  // namespace blantest
