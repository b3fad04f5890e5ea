// Helpers of the launcher service and installer tests.
#include "tests/service/LauncherTestSupport.h"

#include "platform/win/ProcessList.h"
#include "platform/win/ProcessStart.h"
#include "tests/support/TestSupport.h"

#include <cwctype>
#include <sstream>

namespace launchertest {

std::wstring BuiltProgram(const char* variable)
{
    char value[1024] = {};
    DWORD n = GetEnvironmentVariableA(variable, value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) return {};
    std::string path = value;
    std::wstring wide(path.begin(), path.end());
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

ProgramFolder::ProgramFolder(const wchar_t* tag)
{
    m_root = AnsiToWide(testsupport::NewScratchFolder(WideToAnsiString(tag)));
    if (m_root.empty()) return;
    m_path = m_root + L"\\Program Files\\Halvane";
    CreateDirectoryW((m_root + L"\\Program Files").c_str(), nullptr);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

ProgramFolder::~ProgramFolder()
{
    if (m_root.empty()) return;
    EndProcessesUnder(m_root);
    RemoveTree(m_root);
    RemoveLeftovers(m_root);
}

namespace {

void MakeParents(const std::wstring& file)
{
    std::wstring folder = platform::ParentFolder(file);
    if (folder.empty() || GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    MakeParents(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
}

}  // namespace

bool ProgramFolder::Put(const std::wstring& source, const std::wstring& name) const
{
    MakeParents(File(name));
    return CopyFileW(source.c_str(), File(name).c_str(), FALSE) != FALSE;
}

bool ProgramFolder::Write(const std::wstring& name, const std::string& text) const
{
    MakeParents(File(name));
    return WriteWholeFile(File(name), text);
}

std::string ReadWholeFile(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    if (!file) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got) text.append(chunk, got);
    return text;
}

bool WriteWholeFile(const std::wstring& path, const std::string& text)
{
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string FakeTrayIni(const char* mode, const std::string& extra)
{
    return std::string("[FakeTray]\r\nMode=") + mode + "\r\nLifetimeMs=90000\r\n" + extra;
}

std::string ShortLauncherTiming(DWORD pipeExchangeMs)
{
    return "[Timing]\r\nWatchdogIntervalMs=300\r\nStartDelayMs=200\r\nEndWaitMs=200\r\nReplyPauseMs=200\r\n"
           "StopWaitMs=15000\r\nPipeExchangeMs=" +
           std::to_string(pipeExchangeMs) + "\r\n";
}

std::vector<TrayEvent> ReadTrayEvents(const std::wstring& folder)
{
    std::vector<TrayEvent> events;
    std::istringstream in(ReadWholeFile(folder + L"\\FakeTray.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        events.push_back({static_cast<DWORD>(std::stoul(line.substr(0, blank))), line.substr(blank + 1)});
    }
    return events;
}

bool HasTrayEvent(const std::wstring& folder, const std::string& event, DWORD pid)
{
    for (const TrayEvent& e : ReadTrayEvents(folder))
        if (e.event == event && (pid == 0 || e.pid == pid)) return true;
    return false;
}

DWORD WaitForTrayEvent(const std::wstring& folder, const std::string& event, DWORD timeoutMs,
                       const std::vector<DWORD>& except)
{
    DWORD found = 0;
    WaitUntil(
        [&] {
            for (const TrayEvent& e : ReadTrayEvents(folder)) {
                bool excluded = false;
                for (DWORD pid : except) excluded = excluded || pid == e.pid;
                if (e.event == event && !excluded) {
                    found = e.pid;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() >= deadline) return done();
        Sleep(stepMs);
    }
}

namespace {

UniqueHandle Launch(const std::wstring& program, const std::wstring& arguments, DWORD* pid)
{
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (platform::StartTryingOnceMoreAfterASetUpDeath([&] {
            return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &started)
                       ? ERROR_SUCCESS
                       : GetLastError();
        }))
        return {};
    CloseHandle(started.hThread);
    if (pid) *pid = started.dwProcessId;
    return UniqueHandle(started.hProcess);
}

bool StillRuns(HANDLE process)
{
    return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// Ends it and waits a bounded while for its end.
void EndNow(HANDLE process, UINT exitCode)
{
    if (process && TerminateProcess(process, exitCode)) WaitForSingleObject(process, 5000);
}

}  // namespace

RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs)
{
    RunResult result;
    UniqueHandle process = Launch(program, arguments, nullptr);
    if (!process) return result;
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return result;
    }
    result.ended = true;
    GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

UniqueHandle StartProgram(const std::wstring& program, DWORD* pid)
{
    return Launch(program, L"", pid);
}

bool ProcessRuns(DWORD pid)
{
    return StillRuns(UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, pid)).get());
}

std::wstring ProcessPath(DWORD pid)
{
    return platform::ProcessImagePath(pid);
}

void EndProcessesUnder(const std::wstring& folder)
{
    const std::wstring prefix = folder + L"\\";
    for (DWORD pid : platform::EnumerateProcessIds()) {
        std::wstring path = platform::ProcessImagePath(pid);
        if (path.size() <= prefix.size() || !platform::EqualsNoCase(path.substr(0, prefix.size()), prefix)) continue;
        EndNow(UniqueHandle(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)).get(), 1);
    }
}

namespace {

std::string UnixPath(const std::wstring& path)
{
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    std::string out = unix ? unix : "";
    if (unix) HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Runs a Unix program with the given arguments; Wine does not follow a Unix program to its end, so the
// caller waits for what it does.
bool RunUnixCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string commandLine = "Z:\\bin\\" + program;
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.find('"') != std::string::npos) return false;
        commandLine += " \"" + argument + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return true;
}

// The same on Windows paths, each given as its Unix path.
bool RunUnix(const std::string& program, const std::vector<std::wstring>& paths)
{
    std::vector<std::string> arguments;
    for (const std::wstring& path : paths) arguments.push_back(UnixPath(path));
    return RunUnixCommand(program, arguments);
}

// The prefix's link for a drive letter: dosdevices/x: holds what the drive is.
std::string DriveLinkPath(wchar_t letter)
{
    char prefix[1024] = {};
    const DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
    if (n == 0 || n >= sizeof(prefix)) return {};
    return std::string(prefix) + "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::wstring DriveZSpelling(const std::wstring& path)
{
    const std::string unix = UnixPath(path);  // UTF-8, as Wine keeps Unix names
    if (unix.empty() || unix.front() != '/') return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, unix.data(), static_cast<int>(unix.size()), nullptr, 0);
    std::wstring spelled(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, unix.data(), static_cast<int>(unix.size()), spelled.data(), n);
    for (wchar_t& c : spelled)
        if (c == L'/') c = L'\\';
    return L"Z:" + spelled;
}

bool MakeFolderLink(const std::wstring& target, const std::wstring& link)
{
    const auto made = [&] {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    return RunUnix("ln -s", {target, link}) && WaitUntil(made, 5000);
}

bool DeleteFromUnixSide(const std::wstring& file)
{
    return RunUnix("rm -f", {file}) && WaitUntil([&] { return !Exists(file); }, 5000);
}

DriveLink::DriveLink(const std::wstring& folder)
{
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
        const std::wstring root = std::wstring(1, letter) + L":\\";
        if ((used & (1u << (letter - L'A'))) || Exists(root)) continue;
        if (!RunUnixCommand("ln -s", {UnixPath(folder), DriveLinkPath(letter)})) return;
        if (WaitUntil([&] { return Exists(root); }, 5000)) m_drive = std::wstring(1, letter) + L":";
        return;
    }
}

DriveLink::~DriveLink()
{
    Remove();
}

bool DriveLink::Remove()
{
    if (m_drive.empty()) return true;
    const std::wstring root = m_drive + L"\\";
    if (!RunUnixCommand("rm -f", {DriveLinkPath(m_drive[0])}) || !WaitUntil([&] { return !Exists(root); }, 5000))
        return false;
    m_drive.clear();
    return true;
}

Namesake::Namesake(const std::wstring& folder, Shut shut)
{
    const std::wstring file = folder + L"\\Halvane.exe";
    CreateDirectoryW(folder.c_str(), nullptr);
    if (!CopyFileW(BuiltProgram("HALVANE_FAKETRAY_EXE").c_str(), file.c_str(), FALSE) ||
        !WriteWholeFile(folder + L"\\FakeTray.ini", FakeTrayIni("idle")))
        return;
    std::wstring started = file;
    if (shut == Shut::DriveGone) {
        m_drive = std::make_unique<DriveLink>(folder);
        if (m_drive->Drive().empty()) return;
        started = m_drive->Drive() + L"\\Halvane.exe";
    }
    m_process = StartProgram(started, &m_pid);
    if (!m_process || !WaitUntil([&] { return HasTrayEvent(folder, "start", m_pid); }, 15000)) return;
    if (shut == Shut::FileDeleted && !DeleteFromUnixSide(file)) return;
    if (shut == Shut::DriveGone && !m_drive->Remove()) return;
    const std::wstring image = ProcessPath(m_pid);
    UniqueHandle opened(CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    m_ready = Runs() && !image.empty() && static_cast<bool>(opened) == (shut == Shut::No);
}

Namesake::~Namesake()
{
    EndNow(m_process.get(), 0);
}

bool Namesake::Runs() const
{
    return StillRuns(m_process.get());
}

PipeSquatter::PipeSquatter(const std::wstring& scratchFolder, DWORD instances, bool whenFree)
{
    static LONG counter = 0;
    const std::wstring name = scratchFolder + L"\\squatter_" + std::to_wstring(InterlockedIncrement(&counter));
    m_ready = name + L".ready";
    m_record = name + L".log";
    DeleteFileW(m_ready.c_str());
    DeleteFileW(m_record.c_str());
    m_process =
        Launch(BuiltProgram("HALVANE_PIPESQUATTER_EXE"),
               L"--ready \"" + m_ready + L"\" --record \"" + m_record + L"\" --instances " +
                   std::to_wstring(instances) + L" --when " + (whenFree ? L"free" : L"now") + L" --lifetime 180000",
               nullptr);
}

PipeSquatter::~PipeSquatter()
{
    EndNow(m_process.get(), 0);
}

bool PipeSquatter::WaitUntilHeld(DWORD timeoutMs) const
{
    return WaitUntil([&] { return !Runs() || Exists(m_ready); }, timeoutMs) && Runs();
}

bool PipeSquatter::Runs() const
{
    return StillRuns(m_process.get());
}

size_t PipeSquatter::MessagesReceived() const
{
    std::istringstream lines(ReadWholeFile(m_record));
    size_t received = 0;
    for (std::string line; std::getline(lines, line);) received += line.rfind("received ", 0) == 0;
    return received;
}

bool MakeFileLink(const std::wstring& target, const std::wstring& link)
{
    return RunUnix("ln -s", {target, link}) &&
           WaitUntil([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }, 5000);
}

void RemoveLeftovers(const std::wstring& folder)
{
    // Wine removes no Unix link, and lists none whose target has gone: the Unix side removes the rest
    // (links themselves, never what they point to).
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES && RunUnix("rm -rf", {folder}))
        WaitUntil([&] { return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES; }, 5000);
}

void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(path);
            else if (!DeleteFileW(path.c_str()))
                RemoveDirectoryW(path.c_str());
        } while (FindNextFileW(find.get(), &found));
    }
    RemoveDirectoryW(folder.c_str());
}

namespace {

UniqueScHandle OpenTestService(DWORD access)
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return {};
    return UniqueScHandle(OpenServiceW(manager.get(), kServiceName, access));
}

// Wine's QueryServiceConfigW answers no dependencies although its control manager keeps them, in the
// service's registry key as Windows does.
std::vector<std::wstring> RegisteredDependencies()
{
    std::vector<std::wstring> out;
    std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + kServiceName;
    wchar_t value[1024] = {};
    DWORD bytes = sizeof(value) - 2 * sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS)
        return out;
    for (const wchar_t* d = value; *d; d += wcslen(d) + 1) out.push_back(d);
    return out;
}

}  // namespace

bool QueryServiceConfiguration(ServiceConfig& config)
{
    UniqueScHandle service = OpenTestService(SERVICE_QUERY_CONFIG);
    if (!service) return false;
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    auto* raw = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), raw, static_cast<DWORD>(buffer.size()), &needed)) return false;
    config.type = raw->dwServiceType;
    config.startType = raw->dwStartType;
    config.errorControl = raw->dwErrorControl;
    config.binaryPath = raw->lpBinaryPathName ? raw->lpBinaryPathName : L"";
    config.account = raw->lpServiceStartName ? raw->lpServiceStartName : L"";
    config.dependencies.clear();
    for (const wchar_t* d = raw->lpDependencies; d && *d; d += wcslen(d) + 1) config.dependencies.push_back(d);
    if (config.dependencies.empty()) config.dependencies = RegisteredDependencies();
    return true;
}

DWORD ServiceState(DWORD* waitHint)
{
    UniqueScHandle service = OpenTestService(SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
    if (waitHint) *waitHint = status.dwWaitHint;
    return status.dwCurrentState;
}

bool WaitForServiceState(DWORD state, DWORD timeoutMs)
{
    return WaitUntil([state] { return ServiceState() == state; }, timeoutMs);
}

bool ServiceExists()
{
    return static_cast<bool>(OpenTestService(SERVICE_QUERY_STATUS));
}

DWORD SendServiceControl(DWORD control)
{
    UniqueScHandle service = OpenTestService(SERVICE_ALL_ACCESS);
    if (!service) return GetLastError();
    SERVICE_STATUS status{};
    return ControlService(service.get(), control, &status) ? 0 : GetLastError();
}

void RemoveServiceForTest()
{
    if (!ServiceExists()) return;
    SendServiceControl(SERVICE_CONTROL_STOP);
    WaitUntil(
        [] {
            DWORD s = ServiceState();
            return s == 0 || s == SERVICE_STOPPED;
        },
        20000);
    if (UniqueScHandle service = OpenTestService(DELETE)) DeleteService(service.get());
    WaitUntil([] { return !ServiceExists(); }, 10000);
}

}  // namespace launchertest
