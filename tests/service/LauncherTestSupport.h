// Helpers of the launcher service and installer tests: program folders with blanks in their path, the
// fake tray program and its event log, child programs with bounded waits, and the control manager's
// view of "Halvane Service" (read with the raw calls, never through the code under test).
#pragma once

#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace launchertest {

constexpr const wchar_t* kServiceName = L"Halvane Service";

// A built program named by an environment variable of the test ("Z:" + its Unix path).
std::wstring BuiltProgram(const char* variable);

// A scratch tree "<temp>\halvane_<tag>_<unique>\Program Files\Halvane" made afresh
// (testsupport::NewScratchFolder); on destruction the programs started from the tree are ended and
// the tree is removed.
class ProgramFolder {
public:
    explicit ProgramFolder(const wchar_t* tag);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    const std::wstring& Root() const { return m_root; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }
    // Copies a file into the folder (sub-folders are created).
    bool Put(const std::wstring& source, const std::wstring& name) const;
    bool Write(const std::wstring& name, const std::string& text) const;

private:
    std::wstring m_root;
    std::wstring m_path;
};

std::string ReadWholeFile(const std::wstring& path);
bool WriteWholeFile(const std::wstring& path, const std::string& text);

// The fake tray program's settings: mode and extra "key=value" lines of section [FakeTray].
std::string FakeTrayIni(const char* mode, const std::string& extra = {});
// Waits that keep the launcher service's tests to seconds.
std::string ShortLauncherTiming(DWORD pipeExchangeMs = 2000);

// FakeTray.log of a folder: lines "<pid> <event>".
struct TrayEvent {
    DWORD pid = 0;
    std::string event;
};
std::vector<TrayEvent> ReadTrayEvents(const std::wstring& folder);
bool HasTrayEvent(const std::wstring& folder, const std::string& event, DWORD pid = 0);
// Waits (bounded) until the log holds the event, from any pid other than those in `except`;
// returns that pid, 0 on timeout.
DWORD WaitForTrayEvent(const std::wstring& folder, const std::string& event, DWORD timeoutMs,
                       const std::vector<DWORD>& except = {});

// Bounded polling of a condition.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs = 50);

struct RunResult {
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};
// Runs a program with arguments (no window), waits up to the time for its end.
RunResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs);
// Starts a program and hands back its process; pid in *pid.
UniqueHandle StartProgram(const std::wstring& program, DWORD* pid = nullptr);
bool ProcessRuns(DWORD pid);
std::wstring ProcessPath(DWORD pid);
// Ends every process whose program file lies under the folder; used by clean-ups.
void EndProcessesUnder(const std::wstring& folder);
void RemoveTree(const std::wstring& folder);
// Whatever RemoveTree left of the folder (the links below), removed from the Unix side.
void RemoveLeftovers(const std::wstring& folder);
// The same path as Wine's drive Z: (the Unix root) spells it: another name of the same file or folder;
// empty when it has none.
std::wstring DriveZSpelling(const std::wstring& path);
// A link at `link` to the folder `target`, made as Wine can make one: a Unix symbolic link (by the
// system's ln), which Wine shows as a folder with FILE_ATTRIBUTE_REPARSE_POINT. False when none came.
bool MakeFolderLink(const std::wstring& target, const std::wstring& link);
// The same to the file `target`: Wine shows such a link as the plain file it points to, and opens that
// file through it. False when none came.
bool MakeFileLink(const std::wstring& target, const std::wstring& link);

// The file deleted from the Unix side, which Wine lets go while a program runs from it: the program runs
// on, and its image path can no longer be opened (as a program in a folder that lets nobody else in
// shows itself to others on Windows). False when the file stays.
bool DeleteFromUnixSide(const std::wstring& file);

// A drive letter for a folder, made as Wine has its drives (a link in the prefix's dosdevices), and
// removed by Remove or at the end: a program started from it then runs from a path nobody can open.
class DriveLink {
public:
    explicit DriveLink(const std::wstring& folder);
    ~DriveLink();
    DriveLink(const DriveLink&) = delete;
    DriveLink& operator=(const DriveLink&) = delete;

    // "X:"; empty when none could be made (or once removed).
    const std::wstring& Drive() const { return m_drive; }
    bool Remove();

private:
    std::wstring m_drive;
};

// A program of the tray program's name (the fake tray program, idle: neither its mutex nor its pipe),
// run from a folder and then shut to every other program as asked: its file deleted from the Unix
// side, or the drive it was started from removed. Ended with this object.
class Namesake {
public:
    enum class Shut { No, FileDeleted, DriveGone };
    Namesake(const std::wstring& folder, Shut shut);
    ~Namesake();
    Namesake(const Namesake&) = delete;
    Namesake& operator=(const Namesake&) = delete;

    // It runs, shut as asked: with its image path, which nobody can open unless Shut::No.
    bool Ready() const { return m_ready; }
    DWORD Pid() const { return m_pid; }
    bool Runs() const;

private:
    std::unique_ptr<DriveLink> m_drive;
    UniqueHandle m_process;
    DWORD m_pid = 0;
    bool m_ready = false;
};

// Another program holding the tray program's pipe name (tools/pipesquatter): the only instance the name
// may have (instances 1) or that many of a name other servers may share; taken now, or as soon as no
// instance is left. It takes every client, tells it nothing, and is ended with this object.
class PipeSquatter {
public:
    PipeSquatter(const std::wstring& scratchFolder, DWORD instances, bool whenFree = false);
    ~PipeSquatter();
    PipeSquatter(const PipeSquatter&) = delete;
    PipeSquatter& operator=(const PipeSquatter&) = delete;

    // Waits (bounded) until it holds the name.
    bool WaitUntilHeld(DWORD timeoutMs) const;
    bool Runs() const;
    // The messages clients wrote to it.
    size_t MessagesReceived() const;

private:
    std::wstring m_ready;
    std::wstring m_record;
    UniqueHandle m_process;
};

// The service as the control manager has it.
struct ServiceConfig {
    DWORD type = 0, startType = 0, errorControl = 0;
    std::wstring binaryPath, account;
    std::vector<std::wstring> dependencies;
};
bool QueryServiceConfiguration(ServiceConfig& config);
// SERVICE_STOPPED, SERVICE_RUNNING, ...; 0 when there is no such service.
DWORD ServiceState(DWORD* waitHint = nullptr);
bool WaitForServiceState(DWORD state, DWORD timeoutMs);
bool ServiceExists();
// Sends one control; the Win32 error, 0 on success.
DWORD SendServiceControl(DWORD control);
// Stops and deletes the service (bounded), whatever state it is in: clean-up before and after.
void RemoveServiceForTest();

}  // namespace launchertest
