// Runs of the real Halvane.exe for the tests.
#include "tests/trayapp/TrayProgram.h"

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace trayapp {
namespace {

// Copies only the files that lie directly in the folder and skips subfolders. Files already in the
// target are overwritten, and a failed copy goes unreported.
void CopyFolder(const CString& from, const CString& to)
{
    CreateDirectoryA(to, nullptr);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(from + "\\*", &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            CopyFileA(from + "\\" + fd.cFileName, to + "\\" + fd.cFileName, FALSE);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

// This process's environment with the given variables set (replaced when present).
std::vector<char> EnvironmentWith(const std::map<std::string, std::string>& extra)
{
    // Names compare by exact case here, so a variable is replaced or removed only when it is
    // spelled as in the process's own block.
    std::map<std::string, std::string> vars;
    char* block = GetEnvironmentStringsA();
    // The block is a run of NUL-terminated strings closed by an empty one, so each step goes past
    // one string and its NUL.
    for (const char* p = block; *p; p += strlen(p) + 1) {
        std::string entry = p;
        // Windows keeps entries such as "=C:=C:\dir", whose name itself begins with '='. Searching
        // from index 1 splits that one into "=C:" and "C:\dir" instead of giving an empty name.
        size_t eq = entry.find('=', 1);
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : extra) {
        if (value.empty())
            vars.erase(name);  // an empty value removes the variable
        else
            vars[name] = value;
    }
    std::vector<char> out;
    for (const auto& [name, value] : vars) {
        std::string entry = name + "=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back('\0');
    }
    // One more NUL after the last entry's own marks the end of the block for CreateProcessA.
    out.push_back('\0');
    return out;
}

// Looks for direct children only. A failed snapshot counts as "has children", so a caller that
// waits goes on polling instead of taking the work as done. A process listed as its own parent is
// not counted.
bool HasChildren(DWORD pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        found = entry.th32ParentProcessID == pid && entry.th32ProcessID != pid;
    CloseHandle(snapshot);
    return found;
}

// Reads before it looks at the clock, so even a wait of 0 ms checks once, and text that arrives
// during the last sleep is still found.
bool WaitForText(const std::function<std::string()>& read, const std::string& text, DWORD ms)
{
    ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        if (read().find(text) != std::string::npos) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
}

bool Digits(const std::string& line, std::initializer_list<size_t> at)
{
    for (size_t i : at)
        if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
    return true;
}

bool BeginsEntry(const std::string& line, LogFile file)
{
    // In "12:00:00 [0x00000abc] " the time fills 0 to 7, " [0x" 8 to 11, the eight id characters
    // 12 to 19 and "] " 20 and 21, hence the 22. The id characters themselves are not checked. The
    // size test comes first because the indexing after it relies on it. The program's stamp has an
    // 11-character date in front, which moves every position by 11 and makes the minimum 33.
    if (file == LogFile::Core)
        return line.size() >= 22 && Digits(line, {0, 1, 3, 4, 6, 7}) && line[2] == ':' && line[5] == ':' &&
               line.compare(8, 4, " [0x") == 0 && line.compare(20, 2, "] ") == 0;
    return line.size() >= 33 && Digits(line, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) && line[4] == '-' &&
           line[7] == '-' && line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
           line.compare(19, 4, " [0x") == 0 && line.compare(31, 2, "] ") == 0;
}

}  // namespace

std::vector<std::string> ForeignLines(const std::string& log, LogFile file, const std::string& forged)
{
    std::vector<std::string> foreign;
    for (size_t at = 0; at < log.size();) {
        // Without a further line end the search gives npos, which min turns into the end of the
        // log. CR LF counts as two ends with an empty line between them: "a\r\nb" gives "a", ""
        // and "b", and the empty one is dropped below.
        const size_t end = std::min(log.find_first_of("\r\n", at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // The forged text is tested first, so a line that begins with it is foreign even when its
        // stamp is well formed. An empty forged text would match every line.
        if (line.rfind(forged, 0) == 0 || (!BeginsEntry(line, file) && line[0] != '\t')) foreign.push_back(line);
    }
    return foreign;
}

LONGLONG LocalSeconds(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    // The third field is the day of the week, which the conversion to file time ignores.
    SYSTEMTIME local{year, month, 0, day, hour, minute, 0, 0}, utc{};
    TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc);
    FILETIME ft{};
    SystemTimeToFileTime(&utc, &ft);
    ULARGE_INTEGER v{};
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // A FILETIME counts 100 ns steps from 1601, and the constant is 1970 on that scale. One minute
    // into 1970 UTC leaves 600000000 steps, which gives 60 seconds.
    return (static_cast<LONGLONG>(v.QuadPart) - 116444736000000000LL) / 10000000LL;
}

std::string RoutingTable(const std::string& settings, const std::string& sections)
{
    // Both defaults are dropped together, so settings that name the URL must bring
    // ROUTING_TABLE_VERSION as well if the table is to have one.
    std::string version =
        settings.find("ROUTING_TABLE_VERSION_URL") == std::string::npos
            ? "<ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION>"
              "<ROUTING_TABLE_VERSION_URL>http://127.0.0.1:9/RtVersion.ini</ROUTING_TABLE_VERSION_URL>"
            : "";
    return "<?xml version=\"1.0\"?>\r\n<CONFIG><SETTING>" + version + settings + "</SETTING>" +
           "<CORVA_APP><corvaapp>Dlxm.exe</corvaapp></CORVA_APP>"
           "<ANDROID_MODE><TORNEL_COMPOSITE>2d66 2d67</TORNEL_COMPOSITE><QUORLA_COMPOSITE>41e2</QUORLA_COMPOSITE>"
           "</ANDROID_MODE>" +
           sections + "</CONFIG>\r\n";
}

TrayProgram::TrayProgram() : m_dir("trayapp")
{
    CString source = HALVANE_PROGRAM_DIR;
    CopyFileA(source + "\\Halvane.exe", File("Halvane.exe"), FALSE);
    // The installation's QTK.ini, with the library's log on for a failing test to show.
    std::string qtk = testsupport::ReadFileText(source + "\\QTK.ini");
    // Everything from the first "Level=" on is cut, not just that line. Without one, find gives
    // npos and the whole text is kept before the new line.
    testsupport::WriteFileText(File("QTK.ini"), qtk.substr(0, qtk.find("Level=")) + "Level=0x0f\r\n");
    CopyFolder(source + "\\kvqslang", File("kvqslang"));
    WriteIni();
    WriteTable(RoutingTable());
}

// The program is asked to end first and killed with code 99 only if it is still there. The wait
// after that lets the process be gone before its files are removed. m_dir is destroyed after this
// body, so the pause at the end also comes before that.
TrayProgram::~TrayProgram()
{
    if (Running()) {
        EndOverPipe(15000);
        if (Running()) TerminateProcess(m_process, 99);
        WaitForSingleObject(m_process, 5000);
    }
    if (m_process) CloseHandle(m_process);
    testsupport::RemoveTree(File("kvqslang"));
    Sleep(100);  // the ended program's handles on its folder
}

// Replaces the whole file. The defaults are appended directly, so the given text must end with a
// line break: "FirstTimeStartup=1\r\n" gains only "LogLevel=2".
void TrayProgram::WriteIni(const std::string& generalOptions, const std::string& otherSections)
{
    std::string general = generalOptions;
    if (general.find("LogLevel=") == std::string::npos) general += "LogLevel=2\r\n";
    if (general.find("FirstTimeStartup=") == std::string::npos) general += "FirstTimeStartup=0\r\n";
    // The update check reaches nothing beyond loopback: its connection test fails at once.
    std::string update = otherSections.find("[Update]") == std::string::npos
                             ? "[Update]\r\nConnectionTestUrl=http://127.0.0.1:9/RtVersion.ini\r\n"
                             : "";
    testsupport::WriteFileText(File("Halvane.ini"), "[General Option]\r\n" + general + otherSections + update);
}

void TrayProgram::WriteTable(const std::string& xml)
{
    testsupport::WriteFileText(File("RoutingTable.xml"), xml);
}

void TrayProgram::WriteScenario(const std::string& text)
{
    m_scenario = File("scenario.ini");
    testsupport::WriteFileText(m_scenario, text);
}

void TrayProgram::RemoveLanguageFile(const char* name)
{
    DeleteFileA(File("kvqslang") + "\\" + name);
}

HANDLE TrayProgram::Launch(const std::map<std::string, std::string>& environment, DWORD* pid)
{
    std::map<std::string, std::string> vars = environment;
    // emplace leaves a name that is already there, so a test's own value wins over these defaults;
    // that is how a second instance can get a trace file of its own. The empty proxy values make
    // EnvironmentWith remove those variables.
    vars.emplace("HALVANE_TRAY_TRACE", File("trace.txt").GetString());
    // No proxy of the build machine between the program and the tests' servers on loopback.
    vars.emplace("http_proxy", "");
    vars.emplace("https_proxy", "");
    if (!m_scenario.IsEmpty()) vars.emplace("HALVANE_DEVICE_SCENARIO", m_scenario.GetString());
    std::vector<char> block = EnvironmentWith(vars);
    CString command = "\"" + File("Halvane.exe") + "\"";
    // CreateProcessA takes a writable command line, so the text is copied with its NUL.
    std::vector<char> line(command.GetString(), command.GetString() + command.GetLength() + 1);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), Folder(), &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}

bool TrayProgram::Start(const std::map<std::string, std::string>& environment, DWORD readyMs)
{
    m_process = Launch(environment, &m_pid);
    if (!m_process) return false;
    ULONGLONG deadline = GetTickCount64() + readyMs;
    while (GetTickCount64() < deadline && Running()) {
        // The pipe alone does not tell whose it is; Dialog() accepts only a window of the process
        // just started. The loop also stops early when that process ends.
        if (WaitNamedPipeA(trayctl::kPipeName, 100) && Dialog()) return true;
        Sleep(100);
    }
    return false;
}

// Leaves m_process and m_pid alone, so the first instance stays the one this object watches. An
// instance that outlasts the wait is killed, yet STILL_ACTIVE is returned and not the 98;
// 0xFFFFFFFF means it could not be started.
DWORD TrayProgram::RunOther(const std::map<std::string, std::string>& environment, DWORD waitMs)
{
    DWORD pid = 0;
    HANDLE other = Launch(environment, &pid);
    if (!other) return 0xFFFFFFFF;
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(other, waitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(other, &code);
    else
        TerminateProcess(other, 98);
    CloseHandle(other);
    return code;
}

// waitMs bounds only the wait for the end, not the exchange. The reply comes back even if the
// program is still running, so ask WaitForExit or Running for that.
std::string TrayProgram::EndOverPipe(DWORD waitMs)
{
    std::string reply = trayctl::SendDisconnect(5000);
    WaitForExit(waitMs);
    return reply;
}

bool TrayProgram::WaitForExit(DWORD ms)
{
    return m_process && WaitForSingleObject(m_process, ms) == WAIT_OBJECT_0;
}

// Works after the program's end too: children keep its id as their parent, and the handle still
// open in m_process keeps Windows from giving that id to another process.
bool TrayProgram::WaitForItsProgramsToEnd(DWORD ms) const
{
    return m_pid && testsupport::PumpUntil([&] { return !HasChildren(m_pid); }, ms);
}

// STILL_ACTIVE stands both for a program still running and for one never started.
DWORD TrayProgram::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (m_process) GetExitCodeProcess(m_process, &code);
    return code;
}

bool TrayProgram::Running() const
{
    return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

HWND TrayProgram::Dialog() const
{
    HWND dialog = trayctl::FindMainDialog();
    return dialog && trayctl::ProcessOf(dialog) == m_pid ? dialog : nullptr;
}

bool TrayProgram::WaitForTrace(const std::string& text, DWORD ms) const
{
    return WaitForText([this] { return Trace(); }, text, ms);
}

bool TrayProgram::WaitForLog(const std::string& text, DWORD ms) const
{
    return WaitForText([this] { return Log(); }, text, ms);
}

bool TrayProgram::WaitForCoreLog(const std::string& text, DWORD ms) const
{
    return WaitForText([this] { return CoreLog(); }, text, ms);
}

std::string TrayProgram::CoreLog() const
{
    // The log's name has a varying beginning, so the first match is read. Until the file exists
    // the placeholder is returned, and WaitForCoreLog simply polls on.
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(File("*QTK_Lib.log"), &found);
    if (search == INVALID_HANDLE_VALUE) return "(no core log)";
    FindClose(search);
    return testsupport::ReadFileText(File(found.cFileName));
}

std::string TrayProgram::Option(const char* key) const
{
    // A value longer than 63 characters is cut, and a missing key reads as empty. The full path
    // matters, as a bare file name would be looked up in the Windows directory.
    char value[64] = {};
    GetPrivateProfileStringA("General Option", key, "", value, sizeof(value), File("Halvane.ini"));
    return value;
}

RunningProgram::RunningProgram(const CString& path)
{
    // The copy's file name becomes the process's name. If the copy or the start fails, m_process
    // stays null and Running() is false.
    if (!CopyFileA(HALVANE_TOOLS_DIR "\\recorder.exe", path, FALSE)) return;
    // At most a minute, should the test end without it.
    SetEnvironmentVariableA("HALVANE_RECORDER_STAY_MS", "60000");
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + path.str() + "\"";
    // The null environment makes the child inherit this process's variables, which is why the stay
    // time is set just before and cleared just after, out of reach of later children.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
    }
    SetEnvironmentVariableA("HALVANE_RECORDER_STAY_MS", nullptr);
}

RunningProgram::~RunningProgram()
{
    if (!m_process) return;
    TerminateProcess(m_process, 0);
    WaitForSingleObject(m_process, 5000);
    CloseHandle(m_process);
}

bool RunningProgram::Running() const
{
    return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

namespace {
const char* const kUserChoice = "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
}  // namespace

// The user's choice for http names the class, and the class holds the command, with "%1" standing
// for the address. The second key is written only if the first succeeded. The destructor removes
// the whole class tree, so progId must be a name that nothing else uses.
RecorderAsBrowser::RecorderAsBrowser(const char* progId) : m_class(std::string("SOFTWARE\\Classes\\") + progId)
{
    const std::string command = "\"" + std::string(HALVANE_TOOLS_DIR) + "\\recorder.exe\" \"%1\"";
    // The size of a REG_SZ value includes its NUL, hence the + 1.
    m_registered = RegSetKeyValueA(HKEY_CURRENT_USER, kUserChoice, "Progid", REG_SZ, progId,
                                   static_cast<DWORD>(strlen(progId) + 1)) == ERROR_SUCCESS &&
                   RegSetKeyValueA(HKEY_LOCAL_MACHINE, (m_class + "\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                                   command.c_str(), static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS;
}

RecorderAsBrowser::~RecorderAsBrowser()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, kUserChoice);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_class.c_str());
}

}  // namespace trayapp
