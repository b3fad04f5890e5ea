// The installer's run, one function per step.
#include "install/Installer.h"

#include "install/DirectoryTree.h"
#include "install/FolderRunLock.h"
#include "install/HaltPoint.h"
#include "install/InstallBackup.h"
#include "install/InstallLog.h"
#include "install/InstallerSettings.h"
#include "platform/win/OsVersion.h"
#include "platform/win/ProcessList.h"
#include "platform/win/ProcessStart.h"
#include "platform/win/UserLanguage.h"
#include "platform/win/UserSessionApi.h"
#include "platform/win/Win32Failure.h"

namespace installer {
namespace {

constexpr int kTrayChecks = 8;
constexpr int kCopyRetries = 5;

struct InstallerRun {
    platform::OsVersion version;
    std::wstring source;
    std::wstring target;
    InstallerSettings settings;
    InstallLog log;
    HANDLE runLock = nullptr;  // the folder's, held: every program the run starts holds it too
};

// Reads only: the log gets its first line once the run holds the folder.
InstallerRun PrepareRun()
{
    const std::wstring source = platform::ParentFolder(platform::ModuleFilePath());
    const std::wstring ini = source + L"\\HlvnInstall.ini";
    const platform::OsVersion version = platform::GetOsVersion();
    InstallerSettings settings = ReadInstallerSettings(ini, ServiceSectionFor(version.major, version.minor));
    InstallLog log(source + L"\\InstallLog.txt", settings.logFlag == 1);
    return {version, source, platform::ParentFolder(source), std::move(settings), std::move(log)};
}

void LogRunStart(const InstallerRun& run)
{
    run.log.Write("");
    run.log.Write("******************* InstallService  *******************");
    run.log.Write("OS information: major id=%d, minor id=%d", static_cast<int>(run.version.major),
                  static_cast<int>(run.version.minor));
}

// Names come from the update's INI and end up in command lines and paths under the program folder:
// each is judged by the full path the system makes of it, before anything is stopped or copied.
bool SettingsAreSafe(const InstallerRun& run)
{
    const InstallerSettings& s = run.settings;
    bool safe = true;
    auto check = [&](const char* what, const std::wstring& name, bool plain) {
        if ((plain && !IsPlainFileName(name)) || !IsReplaceableName(run.target, run.source, name)) {
            run.log.Write("Refused %s \"%s\": not a name inside the program folder", what, Narrow(name).c_str());
            safe = false;
        }
    };
    auto present = [&](const std::wstring& name, const std::wstring& section, const char* what) {
        if (!name.empty()) return true;
        run.log.Write("Refused: [%s] names no %s", Narrow(section).c_str(), what);
        return safe = false;
    };
    if (present(s.serviceFile, s.serviceSection, "service program")) check("service program", s.serviceFile, true);
    if (present(s.appFile, L"APP_EXE", "tray program")) check("APP_EXE", s.appFile, true);
    for (const std::wstring& f : s.files) check("File", f, false);
    for (const std::wstring& d : s.directories) check("Directory", d, false);
    return safe;
}

// A link in the update would bring whatever it points to into the program folder.
bool UpdateHoldsNoLinks(const InstallerRun& run)
{
    const InstallerSettings& s = run.settings;
    bool none = true;
    auto check = [&](const char* what, const std::wstring& name) {
        const std::wstring link = FindLink(run.source, name);
        if (link.empty()) return;
        run.log.Write("Refused %s \"%s\": \"%s\" in the update is a link", what, Narrow(name).c_str(),
                      Narrow(link).c_str());
        none = false;
    };
    check("service program", s.serviceFile);
    check("APP_EXE", s.appFile);
    for (const std::wstring& f : s.files) check("File", f);
    for (const std::wstring& d : s.directories) check("Directory", d);
    return none;
}

// Runs the service program of the target folder with one option, hidden, and waits for its answer. It
// inherits the run lock: should the run end first, the folder stays locked until the program ends.
DWORD RunServiceProgram(const InstallerRun& run, const wchar_t* option, const char* logFormat)
{
    const std::wstring program = run.target + L"\\" + run.settings.serviceFile;
    std::wstring commandLine = L"\"" + program + L"\" " + option;
    run.log.Write(logFormat, Narrow(commandLine).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    const DWORD error = platform::StartTryingOnceMoreAfterASetUpDeath([&] {
        // No console of its own: under Wine its host program would inherit the lock and outlive it.
        return platform::CreateProcessInheritingOnly(run.runLock, program, commandLine, DETACHED_PROCESS, run.target,
                                                     startup, started);
    });
    if (error)
        return platform::LogWin32Failure([&](const char* line) { run.log.Write("%s", line); }, "CreateProcess",
                                         Narrow(program).c_str(), error);
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    HaltPoint("service");
    DWORD exitCode = ERROR_TIMEOUT;
    if (WaitForSingleObject(process.get(), run.settings.timing.serviceProgramWaitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.get(), &exitCode);
    run.log.Write("Service program answered %d", static_cast<int>(exitCode));
    return exitCode;
}

// Only the folder's own tray program holds the update back, by whatever spelling or name of its file it
// was started: a program of its name elsewhere is any program's, and would stop every update for as
// long as it runs. The service's stop tells its tray programs by the same rule, so what is waited for
// here is what the stop asked to close. The last one seen is named when the wait gives up, for whoever
// is to close it.
bool WaitForTrayProgramEnd(const InstallerRun& run)
{
    DWORD pid = 0;
    std::wstring image;
    for (int i = 0; i < kTrayChecks; ++i) {
        Sleep(run.settings.timing.checkIntervalMs);
        bool ended = !platform::ProgramFile(run.target + L"\\" + run.settings.appFile).FindRunning(&pid, &image);
        run.log.Write("i=%d, bServiceKilled = %d", i, ended ? 1 : 0);
        if (ended) return true;
    }
    run.log.Write("%s did not end, nothing copied: process %lu runs %s", Narrow(run.settings.appFile).c_str(),
                  static_cast<unsigned long>(pid), Narrow(image).c_str());
    return false;
}

// error: the failed call's own, read right after it.
DWORD FailedCopy(const InstallerRun& run, const std::wstring& name, DWORD error)
{
    run.log.Write("Copy %s failed", Narrow(name).c_str());
    return error ? error : ERROR_GEN_FAILURE;
}

// The backup has named its own path and error: nothing was copied.
DWORD FailedBackup()
{
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

// A program file still held after the wait is named with what holds it, for whoever is to close it:
// a process found to run it by the file among all processes, else one of its name whose file cannot be
// opened (a drive or share that has gone), which may be it.
void LogWhatHolds(const InstallerRun& run, const std::wstring& name)
{
    const platform::ProgramFile file(run.target + L"\\" + name);
    const std::string text = Narrow(name);
    DWORD pid = 0;
    std::wstring image;
    if (file.FindRunning(&pid, &image)) {
        run.log.Write("%s is held: process %lu runs %s", text.c_str(), static_cast<unsigned long>(pid),
                      Narrow(image).c_str());
        return;
    }
    const std::vector<platform::RunningProcess> untold = file.UntoldNamesakes();
    for (const platform::RunningProcess& p : untold)
        run.log.Write(
            "%s is held, and no process runs it by its file; process %lu runs %s, whose file cannot be opened",
            text.c_str(), static_cast<unsigned long>(p.pid), Narrow(p.imagePath).c_str());
    if (untold.empty()) run.log.Write("%s is held, and no process runs it: a program holds it open", text.c_str());
}

// A program file may still be held by its process for a moment: retried a few times.
DWORD CopyProgramFile(const InstallerRun& run, InstallBackup& backup, const std::wstring& name, const char* okFormat,
                      const char* failFormat)
{
    if (!backup.Keep(name, false)) return FailedBackup();
    if (CopyOneFile(run.source, run.target, name)) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    const std::string text = Narrow(name);
    for (int i = 0; i < kCopyRetries; ++i) {
        Sleep(run.settings.timing.retryIntervalMs);
        if (CopyOneFile(run.source, run.target, name)) {
            run.log.Write(okFormat, text.c_str(), i);
            return ERROR_SUCCESS;
        }
        error = GetLastError();
        run.log.Write(failFormat, text.c_str(), i);
    }
    const DWORD failed = FailedCopy(run, name, error);
    if (error == ERROR_SHARING_VIOLATION) LogWhatHolds(run, name);
    return failed;
}

// Stops at the first failure; everything replaced until then was kept in the backup first.
DWORD CopyNewFiles(const InstallerRun& run, InstallBackup& backup)
{
    const InstallerSettings& s = run.settings;
    if (DWORD error =
            CopyProgramFile(run, backup, s.appFile, "Retry copy %s ok, i = %d", "Retry copy %s failed, i = %d"))
        return error;
    if (DWORD error =
            CopyProgramFile(run, backup, s.serviceFile, "retry copy %s ok, i = %d", "retry copy %s failed, i = %d"))
        return error;
    for (const std::wstring& file : s.files) {
        if (!backup.Keep(file, false)) return FailedBackup();
        if (!CopyOneFile(run.source, run.target, file)) return FailedCopy(run, file, GetLastError());
    }
    for (const std::wstring& folder : s.directories) {
        if (!backup.Keep(folder, true)) return FailedBackup();
        DeleteDirectoryTree(run.target + L"\\" + folder);  // what cannot go is copied over; the backup has it
        if (!CopyDirectoryTree(run.source + L"\\" + folder, run.target + L"\\" + folder))
            return FailedCopy(run, folder, GetLastError());
    }
    return ERROR_SUCCESS;
}

// The interactive user's language, for the log.
void LogUserLanguage(const InstallerRun& run)
{
    platform::UserSessionApi& session = platform::SystemUserSession();
    const DWORD sessionId = session.WTSGetActiveConsoleSessionId();
    run.log.Write("Session ID is %d", static_cast<int>(sessionId));
    UniqueHandle token;
    UniqueHandle primary;
    if (session.WTSQueryUserToken(sessionId, token))
        run.log.Write(session.DuplicateTokenEx(token.get(), primary) ? "DuplicateTokenEx is sucessful"
                                                                     : "DuplicateTokenEx is Failed");
    else
        run.log.Write("Failed to call WTSQueryUserToken() %d", static_cast<int>(GetLastError()));
    if (primary && session.ImpersonateLoggedOnUser(primary.get()))
        run.log.Write("Successful to call ImpersonateLoggedOnUser()");
    else
        run.log.Write("Failed to call ImpersonateLoggedOnUser() %d", static_cast<int>(GetLastError()));
    const LANGID lcid = platform::GetUserDefaultLanguage();
    session.RevertToSelf();
    run.log.Write("lcid = 0x%x, primeLang = %d, subLang = %d", lcid, lcid & 0xFF, lcid >> 10);
}

// The machine is not left without its service: the service program in the target folder (the old
// one again after a put-back) is installed and started, and the installer still answers the failure.
// A file that is neither the old program nor the update's (a copy cut short, or an earlier update's
// when a newer one came) is first made whole again; nothing is started from one that stays neither.
DWORD RestoreService(const InstallerRun& run, InstallBackup& backup, DWORD failure)
{
    if (!backup.MakeWhole(run.settings.serviceFile)) {
        run.log.Write("Not started: the service program %s is neither the old one nor the new one",
                      Narrow(run.settings.serviceFile).c_str());
        return failure;
    }
    RunServiceProgram(run, L"-i", "Restore the service, cmdline = %s");
    return failure;
}

// An earlier update's backup that cannot be judged or put back stays for the administrator.
DWORD EarlierUpdateStays(const InstallerRun& run, InstallBackup& backup)
{
    run.log.Write("Not started: %s holds what an earlier update replaced", Narrow(backup.Store()).c_str());
    return RestoreService(run, backup, ERROR_INSTALL_SUSPEND);
}

}  // namespace

DWORD InstallerMain()
{
    InstallerRun run = PrepareRun();
    const FolderRunLock lock(run.target);
    // Nothing is touched, and the log gets this one line: a run that holds the folder brings its own
    // update and service back.
    if (!lock.Held()) {
        run.log.Write("%s", lock.Refusal().c_str());
        return lock.Error();
    }
    run.runLock = lock.Handle();
    LogRunStart(run);
    if (!lock.Note().empty()) run.log.Write("%s", lock.Note().c_str());
    if (!SettingsAreSafe(run) || !UpdateHoldsNoLinks(run)) return ERROR_BAD_CONFIGURATION;
    // A run ended from outside (a crash, a power cut) left its backup. It is judged now, and completed
    // only where a failed copy is put back: once nothing of the folder runs, since a program of the
    // half-updated folder holds its file.
    InstallBackup backup(run.target, run.source, run.log, {kCopyRetries, run.settings.timing.retryIntervalMs});
    if (!backup.JudgeEarlier()) return EarlierUpdateStays(run, backup);
    // The stop runs the folder's service program too: one cut short is made whole first where it can
    // be (a running service holds its own, which then is the program it was started from).
    backup.MakeWhole(run.settings.serviceFile);
    RunServiceProgram(run, L"-ku", "cmdline = %s");
    if (!WaitForTrayProgramEnd(run)) return RestoreService(run, backup, ERROR_TIMEOUT);
    if (!backup.CompleteEarlier()) return EarlierUpdateStays(run, backup);
    DWORD copied = CopyNewFiles(run, backup);
    run.log.Write(copied == ERROR_SUCCESS ? "copy files ok" : "copy files failed");
    if (copied != ERROR_SUCCESS) {
        backup.PutBack();
        return RestoreService(run, backup, copied);
    }
    backup.Finish();
    LogUserLanguage(run);
    return RunServiceProgram(run, L"-i", "Language is supported, cmdline = %s");
}

}  // namespace installer
