// Test peers as child processes: started with a ready file, ended by handle.
#include "tests/support/PeerProcess.h"

#include "platform/win/ProcessStart.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testsupport {
namespace {

UniqueHandle Launch(const CString& exe, const std::string& args)
{
    std::string line = "\"" + exe.str() + "\" " + args;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const DWORD error = platform::StartTryingOnceMoreAfterASetUpDeath([&] {
        return CreateProcessA(exe, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)
                   ? ERROR_SUCCESS
                   : GetLastError();
    });
    if (error) {
        SetLastError(error);
        return UniqueHandle();
    }
    CloseHandle(pi.hThread);
    return UniqueHandle(pi.hProcess);
}

}  // namespace

CString ToolsFolder()
{
    char buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_TOOLS", buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? CString(buf) : CString();
}

CString ToolPath(const char* exeName)
{
    return ToolsFolder() + "\\" + exeName;
}

bool PeerProcess::Start(const CString& exe, const std::string& args, DWORD waitMs)
{
    // A peer that ends before it is ready is started once more: that end says nothing of the code
    // under test (seen once in a loaded full run). Each failure says why in the test's output.
    for (int attempt = 1;; ++attempt) {
        DWORD exitCode = 0;
        switch (StartOnce(exe, args, waitMs, exitCode)) {
            case StartResult::Ready:
                return true;
            case StartResult::NotLaunched:
                std::fprintf(stderr, "peer %s: not started, error %lu\n", exe.GetString(), GetLastError());
                return false;
            case StartResult::NoPort:
                std::fprintf(stderr, "peer %s: its ready file names no port\n", exe.GetString());
                Stop();
                return false;
            case StartResult::TimedOut:
                std::fprintf(stderr, "peer %s: not ready within %lu ms\n", exe.GetString(), waitMs);
                Stop();
                return false;
            case StartResult::Ended:
                std::fprintf(stderr, "peer %s: ended with code %lu before it was ready (attempt %d)\n", exe.GetString(),
                             exitCode, attempt);
                if (attempt == 2) return false;
                break;
        }
    }
}

PeerProcess::StartResult PeerProcess::StartOnce(const CString& exe, const std::string& args, DWORD waitMs,
                                                DWORD& exitCode)
{
    Stop();
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    m_ready = CString(temp) + "halvane_" + UniqueName("peer") + ".ready";
    DeleteFileA(m_ready);
    m_process = Launch(exe, "--ready \"" + m_ready.str() + "\" " + args);
    if (!m_process) return StartResult::NotLaunched;
    ULONGLONG end = GetTickCount64() + waitMs;
    while (GetTickCount64() < end) {
        std::string text = ReadFileText(m_ready);
        if (!text.empty()) {
            m_port = static_cast<unsigned short>(std::strtoul(text.c_str(), nullptr, 10));
            DeleteFileA(m_ready);
            return m_port != 0 ? StartResult::Ready : StartResult::NoPort;
        }
        if (WaitForSingleObject(m_process.get(), 20) == WAIT_OBJECT_0) {
            GetExitCodeProcess(m_process.get(), &exitCode);
            m_process.reset();
            return StartResult::Ended;
        }
    }
    return StartResult::TimedOut;
}

std::string PeerProcess::Url(const char* path) const
{
    char url[128];
    std::snprintf(url, sizeof(url), "http://127.0.0.1:%u%s", static_cast<unsigned>(m_port), path);
    return url;
}

int PeerProcess::Wait(DWORD waitMs)
{
    if (!m_process || WaitForSingleObject(m_process.get(), waitMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.get(), &code);
    return static_cast<int>(code);
}

void PeerProcess::Stop()
{
    if (m_process && WaitForSingleObject(m_process.get(), 0) != WAIT_OBJECT_0) {
        TerminateProcess(m_process.get(), 1);
        WaitForSingleObject(m_process.get(), 5000);
    }
    m_process.reset();
    m_port = 0;
}

int RunProgram(const CString& exe, const std::string& args, DWORD waitMs)
{
    UniqueHandle process = Launch(exe, args);
    if (!process) return -1;
    if (WaitForSingleObject(process.get(), waitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

}  // namespace testsupport
