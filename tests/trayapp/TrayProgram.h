// A run of the real Halvane.exe in a program folder of the test's own: its Halvane.ini, routing table,
// language folder and simulated devices, its log and its tray trace, ended over its pipe.
#pragma once

#include "tests/support/TestSupport.h"
#include "tools/trayctl/TrayControl.h"

#include <map>
#include <string>
#include <vector>

namespace trayapp {

// Seconds since 1970 of a local time (as the program's clock seam reads them).
LONGLONG LocalSeconds(WORD year, WORD month, WORD day, WORD hour, WORD minute = 0);

// A routing table: the given settings and sections inside CONFIG, and a version file that no server
// serves (every download fails at once) unless the settings name one.
std::string RoutingTable(const std::string& settings = "", const std::string& sections = "");

class TrayProgram {
public:
    TrayProgram();
    ~TrayProgram();
    TrayProgram(const TrayProgram&) = delete;
    TrayProgram& operator=(const TrayProgram&) = delete;

    const CString& Folder() const { return m_dir.Path(); }
    CString File(const char* name) const { return m_dir.File(name); }
    // Halvane.ini: the General Option lines (LogLevel=2 and FirstTimeStartup=0 unless given) and more;
    // without a section Update of its own, one whose update check finds no network at once.
    void WriteIni(const std::string& generalOptions = "", const std::string& otherSections = "");
    void WriteTable(const std::string& xml);
    // A scenario of the simulated device tree for the next start.
    void WriteScenario(const std::string& text);
    void RemoveLanguageFile(const char* name);

    // Starts the program with these variables added; true once it serves its pipe.
    bool Start(const std::map<std::string, std::string>& environment = {}, DWORD readyMs = 30000);
    // Starts another instance the same way and waits for it to end: its exit code, or STILL_ACTIVE.
    DWORD RunOther(const std::map<std::string, std::string>& environment, DWORD waitMs);
    // "DISCONNECT" as the launcher service sends it; the answer, and whether the program then ended.
    std::string EndOverPipe(DWORD waitMs = 20000);
    bool WaitForExit(DWORD ms);
    // True once no process that the program started is left (after its end: what it opened is done).
    bool WaitForItsProgramsToEnd(DWORD ms) const;
    DWORD ExitCode() const;
    bool Running() const;
    DWORD Pid() const { return m_pid; }
    HWND Dialog() const;
    HWND TrayWindow() const { return trayctl::FindTrayWindow(m_pid); }

    std::string Trace() const { return testsupport::ReadFileText(File("trace.txt")); }
    std::string Log() const { return testsupport::ReadFileText(File("HalvaneLog.txt")); }
    std::string Ini() const { return testsupport::ReadFileText(File("Halvane.ini")); }
    // The phone library's log beside the program, for a failing test to show.
    std::string CoreLog() const;
    bool WaitForTrace(const std::string& text, DWORD ms) const;
    bool WaitForLog(const std::string& text, DWORD ms) const;
    bool WaitForCoreLog(const std::string& text, DWORD ms) const;
    // A General Option key of Halvane.ini as the program left it.
    std::string Option(const char* key) const;

private:
    HANDLE Launch(const std::map<std::string, std::string>& environment, DWORD* pid);

    testsupport::ScratchDir m_dir;
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    CString m_scenario;
};

// The recorder copied to a path of the given name (one of the maker's programs, as the tray program
// sees it) and running until this ends.
class RunningProgram {
public:
    explicit RunningProgram(const CString& path);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool Running() const;

private:
    HANDLE m_process = nullptr;
};

// The recorder as the prefix's default browser (under the given class name) until this ends.
class RecorderAsBrowser {
public:
    explicit RecorderAsBrowser(const char* progId);
    ~RecorderAsBrowser();
    RecorderAsBrowser(const RecorderAsBrowser&) = delete;
    RecorderAsBrowser& operator=(const RecorderAsBrowser&) = delete;
    bool Registered() const { return m_registered; }

private:
    std::string m_class;
    bool m_registered = false;
};

using testsupport::Count;

// Which file a log's lines come from: HalvaneLog.txt ("2024-01-31 12:00:00 [0x00000abc] ") or the
// library's core log ("12:00:00 [0x00000abc] ").
enum class LogFile { Program, Core };

// The lines of a log that a reader would take for no line of the program's: those that begin with the
// given text (what a phone said, shaped like an entry), and those that neither begin an entry with its
// stamp nor continue one (a tab first). A line ends at CR LF, at a lone CR and at a lone LF, as viewers
// split them; empty lines are left out.
std::vector<std::string> ForeignLines(const std::string& log, LogFile file, const std::string& forged);

}  // namespace trayapp
