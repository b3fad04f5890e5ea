// Whole updates under Wine: an installed launcher service and its fake tray program in a program
// folder with a blank in its path, HlvnInstall run from its update\ folder. The update goes in and the
// service comes back; a tray program that will not end, a copy that fails, names that leave the folder
// or are missing, links in the update and a backup that cannot be judged each leave the old service
// running and an exit code that says so; an update ended from outside at any point is completed by the
// next run once nothing of the folder runs, and a backup that is not the installer's is never used.
#include "tests/install/InstallLogTexts.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <regex>

namespace {

using namespace launchertest;
using installtest::Narrow;

constexpr DWORD kInstallerMs = 90000;
constexpr DWORD kTrayMs = 15000;
constexpr int kDataFiles = 30;  // a File section well past 260 bytes
constexpr const wchar_t* kRunLockFile = L"HlvnInstall.lock";

std::string DataFileName(int i)
{
    return "data_file_number_" + std::to_string(i) + ".txt";
}

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveServiceForTest();
        const std::wstring launcher = BuiltProgram("HALVANE_LAUNCHER_EXE");
        const std::wstring launcher2k = BuiltProgram("HALVANE_LAUNCHER2K_EXE");
        const std::wstring tray = BuiltProgram("HALVANE_FAKETRAY_EXE");
        m_newTray = ReadWholeFile(tray);
        ASSERT_NO_FATAL_FAILURE(WriteOldVersion());
        // The update.
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_INSTALLER_EXE"), L"update\\HlvnInstall.exe"));
        ASSERT_TRUE(folder.Put(launcher, L"update\\HalvaneLauncher.exe"));
        ASSERT_TRUE(folder.Put(launcher2k, L"update\\HalvaneLauncher2k.exe"));
        ASSERT_TRUE(folder.Put(tray, L"update\\Halvane.exe"));
        ASSERT_TRUE(folder.Write(L"update\\readme.txt", "new"));
        ASSERT_TRUE(folder.Write(L"update\\Docs\\new.txt", "new"));
        ASSERT_TRUE(folder.Write(L"update\\Docs\\sub\\deep.txt", "deep"));
        for (int i = 0; i < kDataFiles; ++i)
            ASSERT_TRUE(folder.Write(L"update\\" + Wide(DataFileName(i)), DataFileName(i)));
        WriteIni("1", "readme.txt\r\n" + DataFileLines(), "Docs\r\n");
        ASSERT_NO_FATAL_FAILURE(StartInstalledService());
    }

    // The installed (old) programs; the old tray program's file differs from the new one.
    void WriteOldVersion()
    {
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_LAUNCHER_EXE"), L"HalvaneLauncher.exe"));
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_LAUNCHER2K_EXE"), L"HalvaneLauncher2k.exe"));
        ASSERT_TRUE(folder.Write(L"Halvane.exe", m_newTray + "OLD"));
        ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming()));
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("normal")));
        ASSERT_TRUE(folder.Write(L"readme.txt", "old"));
        ASSERT_TRUE(folder.Write(L"Docs\\old.txt", "old"));
    }

    void StartInstalledService()
    {
        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
        m_oldTray = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, m_trays);
        ASSERT_NE(0u, m_oldTray);
        m_trays.push_back(m_oldTray);
    }

    // The program folder as it was before the update, over the same installed service.
    void BackToTheOldVersion()
    {
        RemoveServiceForTest();
        for (DWORD tray : m_trays) ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kTrayMs)) << tray;
        for (int i = 0; i < kDataFiles; ++i) DeleteFileW(folder.File(Wide(DataFileName(i))).c_str());
        RemoveTree(folder.File(L"Docs"));
        ASSERT_NO_FATAL_FAILURE(WriteOldVersion());
        ASSERT_NO_FATAL_FAILURE(StartInstalledService());
    }

    void TearDown() override
    {
        RemoveServiceForTest();
        SetEnvironmentVariableW(L"HALVANE_WINDOWS_VERSION", nullptr);
    }

    static std::string DataFileLines()
    {
        std::string lines;
        for (int i = 0; i < kDataFiles; ++i) lines += DataFileName(i) + "\r\n";
        return lines;
    }

    static constexpr const char* kProgramSections =
        "[SERVICE_W2K_EXE]\r\nHalvaneLauncher2k.exe\r\n[SERVICE_EXE]\r\nHalvaneLauncher.exe\r\n"
        "[APP_EXE]\r\nHalvane.exe\r\n";

    void WriteIni(const char* logFlag, const std::string& files, const std::string& directories,
                  const char* programSections = kProgramSections)
    {
        ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.ini",
                                 std::string("[General]\r\nLogFlag=") + logFlag + "\r\n" + programSections +
                                     "[File]\r\n" + files + "[Directory]\r\n" + directories +
                                     "[Timing]\r\nCheckIntervalMs=" + std::to_string(m_checkIntervalMs) +
                                     "\r\nRetryIntervalMs=100\r\n"));
    }

    RunResult RunInstaller() { return RunProgram(folder.File(L"update\\HlvnInstall.exe"), L"", kInstallerMs); }

    // The texts of InstallLog.txt's entries; every entry must carry its stamp.
    std::vector<std::string> LogTexts() { return installtest::InstallLogTexts(folder.File(L"update\\InstallLog.txt")); }

    size_t IndexOf(const std::vector<std::string>& texts, const std::string& text)
    {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text) return i;
        return texts.size();
    }

    bool Absent(const std::wstring& name)
    {
        return GetFileAttributesW(folder.File(name).c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    bool ReadOnly(const std::wstring& name)
    {
        const DWORD attributes = GetFileAttributesW(folder.File(name).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    }

    // A file of the program folder held open as a running program holds its files: it can be read,
    // not written or deleted.
    UniqueHandle Hold(const std::wstring& name)
    {
        return UniqueHandle(
            CreateFileW(folder.File(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }

    // Neither the service nor any tray program of the folder runs.
    void WithoutServiceOrTray()
    {
        RemoveServiceForTest();
        for (DWORD tray : m_trays) ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kTrayMs)) << tray;
    }

    // The service installed while a tray program started by hand runs: the service's own start meets
    // that program's mutex and ends at once, unless the program holds none.
    void InstallServiceBesideTray(const char* ownStart = "second-instance")
    {
        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
        const DWORD own = WaitForTrayEvent(folder.Path(), ownStart, kTrayMs, m_trays);
        ASSERT_NE(0u, own);
        m_trays.push_back(own);
    }

    // The service back, and the tray program it starts (whether or not it can serve its pipe).
    void ExpectServiceBackAndItsTrayStarted()
    {
        ExpectServiceBack();
        const DWORD tray = WaitForTrayEvent(folder.Path(), "start", kTrayMs, m_trays);
        EXPECT_NE(0u, tray) << "the service started no tray program";
        m_trays.push_back(tray);
    }

    // Each failed run brings the old service back, and it starts the old tray program again.
    void ExpectServiceAndTrayBack()
    {
        ExpectServiceBack();
        const DWORD tray = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, m_trays);
        EXPECT_NE(0u, tray);
        m_trays.push_back(tray);
    }

    std::string Quoted(const wchar_t* program) { return "\"" + Narrow(folder.File(program)) + "\""; }

    void ExpectServiceBack()
    {
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
        ServiceConfig config;
        ASSERT_TRUE(QueryServiceConfiguration(config));
        EXPECT_EQ(Wide(Quoted(L"HalvaneLauncher.exe")), config.binaryPath);
    }

    std::wstring BackupPath() const { return folder.File(L"update\\HlvnInstall.backup"); }

    // A folder beside the program folder, with one file: what a link points to.
    std::wstring OutsideFolder(const std::wstring& file, const std::string& text)
    {
        const std::wstring outside = folder.Root() + L"\\outside";
        EXPECT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        EXPECT_TRUE(WriteWholeFile(outside + L"\\" + file, text));
        return outside;
    }

    // An old file is still there, in its place or in one of the backup's numbered places.
    void ExpectKept(const std::wstring& name, const std::string& old)
    {
        if (ReadWholeFile(folder.File(name)) == old) return;
        WIN32_FIND_DATAW found;
        UniqueFindHandle find(FindFirstFileW((BackupPath() + L"\\*").c_str(), &found));
        if (find) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    ReadWholeFile(BackupPath() + L"\\" + found.cFileName + L"\\" + name) == old)
                    return;
            } while (FindNextFileW(find.get(), &found));
        }
        ADD_FAILURE() << "the old " << Narrow(name) << " is lost";
    }

    // The service installed and running from the folder's service program, which is one of the whole ones.
    void ExpectServiceBackFromAWholeProgram(const std::vector<std::string>& whole)
    {
        ExpectServiceBack();
        const std::string program = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
        EXPECT_NE(whole.end(), std::find(whole.begin(), whole.end(), program)) << "a service program cut short";
    }

    // The backup's copy of an old file deleted, as a disk error or a hand would lose it.
    void LoseKeptCopy(const std::wstring& name)
    {
        WIN32_FIND_DATAW found;
        UniqueFindHandle find(FindFirstFileW((BackupPath() + L"\\*").c_str(), &found));
        ASSERT_TRUE(find);
        do {
            const std::wstring place = found.cFileName;
            const std::wstring kept = BackupPath() + L"\\" + place + L"\\" + name;
            if (place != L"." && place != L".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                DeleteFileW(kept.c_str()))
                return;
        } while (FindNextFileW(find.get(), &found));
        FAIL() << "no copy of " << Narrow(name) << " in the backup";
    }

    void ExpectOldVersionKept(const std::string& oldLauncher)
    {
        ExpectKept(L"Halvane.exe", m_newTray + "OLD");
        ExpectKept(L"HalvaneLauncher.exe", oldLauncher);
        ExpectKept(L"readme.txt", "old");
        ExpectKept(L"Docs\\old.txt", "old");
    }

    void ExpectNewVersion(const std::string& newLauncher)
    {
        EXPECT_TRUE(m_newTray == ReadWholeFile(folder.File(L"Halvane.exe"))) << "the new tray program";
        EXPECT_TRUE(newLauncher == ReadWholeFile(folder.File(L"HalvaneLauncher.exe"))) << "the new service program";
        EXPECT_EQ("new", ReadWholeFile(folder.File(L"readme.txt")));
        for (int i = 0; i < kDataFiles; ++i)
            EXPECT_EQ(DataFileName(i), ReadWholeFile(folder.File(Wide(DataFileName(i)))));
        EXPECT_EQ("new", ReadWholeFile(folder.File(L"Docs\\new.txt")));
        EXPECT_EQ("deep", ReadWholeFile(folder.File(L"Docs\\sub\\deep.txt")));
        EXPECT_TRUE(Absent(L"Docs\\old.txt"));
    }

    // The whole update in place after a run that answered 0: its files, no backup, the service back
    // and its tray program started.
    void ExpectUpdateInPlace(const RunResult& run, const std::string& newLauncher)
    {
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(newLauncher);
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        ExpectServiceAndTrayBack();
    }

    // Runs the installer that ends itself at the point, as a crash or a power cut would end it.
    void RunInstallerEndedAt(const std::string& point)
    {
        SetEnvironmentVariableA("HALVANE_INSTALLER_HALT", point.c_str());
        RunResult run = RunInstaller();
        SetEnvironmentVariableA("HALVANE_INSTALLER_HALT", nullptr);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), run.exitCode) << "not ended at " << point;
        EXPECT_FALSE(ServiceExists()) << "the ended run had removed the service";
    }

    ProgramFolder folder{L"inst"};
    DWORD m_checkIntervalMs = 300;
    std::string m_newTray;
    DWORD m_oldTray = 0;
    std::vector<DWORD> m_trays;  // tray programs seen so far
};

// The whole road: the service and its tray program go, the new files and folders come in, the
// service comes back and starts the new tray program; each step in the log.
TEST_F(InstallerTest, UpdateReplacesTheFilesAndBringsTheServiceBack)
{
    // Simplified Chinese: its primary and sub-language apart in the log.
    SetEnvironmentVariableA("HALVANE_USER_LANGUAGE", "0x0804");
    RunResult run = RunInstaller();
    SetEnvironmentVariableA("HALVANE_USER_LANGUAGE", nullptr);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);

    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
    EXPECT_NE(0u, WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, {m_oldTray}));
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "received DISCONNECT", m_oldTray));
    EXPECT_EQ(m_newTray, ReadWholeFile(folder.File(L"Halvane.exe")));
    EXPECT_EQ("new", ReadWholeFile(folder.File(L"readme.txt")));
    for (int i = 0; i < kDataFiles; ++i) EXPECT_EQ(DataFileName(i), ReadWholeFile(folder.File(Wide(DataFileName(i)))));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"Docs\\old.txt").c_str()));
    EXPECT_EQ("deep", ReadWholeFile(folder.File(L"Docs\\sub\\deep.txt")));

    const std::vector<std::string> texts = LogTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ("", texts[0]);
    EXPECT_EQ("******************* InstallService  *******************", texts[1]);
    EXPECT_TRUE(std::regex_match(texts[2], std::regex("OS information: major id=\\d+, minor id=\\d+")));
    const std::vector<std::string> inOrder = {
        "cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -ku",
        "i=0, bServiceKilled = 1",
        "copy files ok",
        "DuplicateTokenEx is sucessful",
        "Successful to call ImpersonateLoggedOnUser()",
        "lcid = 0x804, primeLang = 4, subLang = 2",
        "Language is supported, cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -i",
    };
    size_t last = 0;
    for (const std::string& text : inOrder) {
        size_t at = IndexOf(texts, text);
        EXPECT_LT(at, texts.size()) << "missing: " << text;
        EXPECT_GE(at, last) << "out of order: " << text;
        last = at;
    }
}

// On Windows 2000 the installer runs the Windows 2000 edition; without LogFlag=1 it writes no log.
TEST_F(InstallerTest, Windows2000GetsItsEditionAndNoLogWithoutTheFlag)
{
    WriteIni("0", "readme.txt\r\n", "");
    SetEnvironmentVariableW(L"HALVANE_WINDOWS_VERSION", L"5.0");
    RunResult run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"update\\InstallLog.txt").c_str()));
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfiguration(config));
    EXPECT_EQ(Wide(Quoted(L"HalvaneLauncher2k.exe")), config.binaryPath);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
}

// The update waits only for the folder's own tray program, by the file it runs: a program of that name
// that runs from another folder (any user's, any program's) stops nothing and is left alone, while the
// folder's own started by another spelling of the folder (drive Z:) still holds the update back, and the
// next run's stop asks it to close as it asks any tray program of the folder.
TEST_F(InstallerTest, OnlyTheFoldersOwnTrayProgramHoldsTheUpdateBack)
{
    const std::wstring outside = OutsideFolder(L"FakeTray.ini", FakeTrayIni("idle"));
    ASSERT_TRUE(CopyFileW(BuiltProgram("HALVANE_FAKETRAY_EXE").c_str(), (outside + L"\\Halvane.exe").c_str(), FALSE));
    DWORD namesake = 0;
    UniqueHandle elsewhere = StartProgram(outside + L"\\Halvane.exe", &namesake);
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(outside, "start", namesake); }, kTrayMs));
    RunResult run = RunInstaller();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
    ExpectServiceAndTrayBack();
    EXPECT_TRUE(ProcessRuns(namesake));
    TerminateProcess(elsewhere.get(), 0);

    // The folder's own, started by hand by its Z: spelling once the service and its program are gone.
    ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
    RemoveServiceForTest();
    for (DWORD tray : m_trays) ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kTrayMs)) << tray;
    DWORD byHand = 0;
    UniqueHandle spelled = StartProgram(DriveZSpelling(folder.File(L"Halvane.exe")), &byHand);
    ASSERT_TRUE(spelled);
    ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "pipe-ready", byHand); }, kTrayMs));
    run = RunInstaller();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), run.exitCode);
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_TRUE(ProcessRuns(byHand));
    ExpectServiceBack();
    // The service that run brought back knows it as its folder's, and the next run's stop ends it.
    const DWORD second = WaitForTrayEvent(folder.Path(), "second-instance", kTrayMs, m_trays);
    EXPECT_NE(0u, second);
    m_trays.push_back(second);
    run = RunInstaller();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "received DISCONNECT", byHand));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(spelled.get(), kTrayMs));
    ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
    ExpectServiceAndTrayBack();
}

// A program of the tray program's name whose file nobody else can open (another user's, in a folder of
// their own that lets nobody else in; Wine shows one so once its file is deleted from the Unix side or
// the drive it was started from is gone) holds no update back, wherever it runs: the update goes in at
// its first run, also over an update ended midway and when the folder's own tray program is missing,
// and that program is left running.
TEST_F(InstallerTest, NamesakeNobodyCanOpenHoldsNoUpdateBack)
{
    const std::string newLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe")) + "NEW";
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
    using Shut = Namesake::Shut;
    const struct {
        const char* what;
        std::wstring place;
        Shut shut;
        bool endedMidway;
        bool ownTrayMissing;
    } cases[] = {
        {"in another folder", folder.Root() + L"\\outside", Shut::FileDeleted, false, false},
        {"in a folder below the program folder", folder.File(L"Plugins"), Shut::FileDeleted, false, false},
        {"started from a drive that is gone", folder.Root() + L"\\drive", Shut::DriveGone, false, false},
        {"over an update ended midway", folder.Root() + L"\\midway", Shut::FileDeleted, true, false},
        {"with the folder's own tray program missing", folder.Root() + L"\\missing", Shut::FileDeleted, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        if (c.endedMidway) {
            ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt("copy:2"));  // the new tray and service programs in
        }
        if (c.ownTrayMissing) {
            RemoveServiceForTest();
            for (DWORD tray : m_trays) ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kTrayMs)) << tray;
            ASSERT_TRUE(DeleteFileW(folder.File(L"Halvane.exe").c_str()));
        }
        Namesake namesake(c.place, c.shut);
        ASSERT_TRUE(namesake.Ready());
        ASSERT_NO_FATAL_FAILURE(ExpectUpdateInPlace(RunInstaller(), newLauncher));
        EXPECT_TRUE(namesake.Runs());
    }
}

// The folder's own tray program, started by hand, whose file is then gone (deleted from the Unix side)
// is still the folder's by its path: the update waits for it, and the stop that the update runs asks
// that same program over its pipe to close, so the update goes in at its first run.
TEST_F(InstallerTest, TrayProgramTheUpdateWaitsForIsTheOneItsStopAsksToClose)
{
    RemoveServiceForTest();
    for (DWORD tray : m_trays) ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kTrayMs)) << tray;
    DWORD byHand = 0;
    UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &byHand);
    ASSERT_TRUE(tray);
    m_trays.push_back(byHand);
    ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "pipe-ready", byHand); }, kTrayMs));
    // The service's own start ends at once on the mutex of the one started by hand.
    ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
    const DWORD second = WaitForTrayEvent(folder.Path(), "second-instance", kTrayMs, m_trays);
    ASSERT_NE(0u, second);
    m_trays.push_back(second);
    ASSERT_TRUE(DeleteFromUnixSide(folder.File(L"Halvane.exe")));

    ASSERT_NO_FATAL_FAILURE(
        ExpectUpdateInPlace(RunInstaller(), ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe"))));
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "received DISCONNECT", byHand));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(tray.get(), kTrayMs));
}

// Another program holds the pipe's name, as any user's program may while it is free: as the only
// instance the name may have (the tray program started by hand cannot serve it), as a name taken first
// that other servers may share, or taken as soon as an update's stop has ended the tray program. The
// stop asks that program nothing, tries the name's other instances and then posts WM_QUIT to the
// folder's tray program: the update goes in at its first run, the other program runs on, and programs
// of the tray program's name elsewhere (one whose file can no longer be opened among them) are sent
// nothing. Without the other program the tray program started by hand is asked over its pipe, as before.
TEST_F(InstallerTest, TrayProgramStartedByHandEndsWhateverHoldsThePipesName)
{
    const std::wstring elsewhere = OutsideFolder(L"FakeTray.ini", FakeTrayIni("idle"));
    ASSERT_TRUE(CopyFileW(BuiltProgram("HALVANE_FAKETRAY_EXE").c_str(), (elsewhere + L"\\Halvane.exe").c_str(), FALSE));
    const struct {
        const char* what;
        DWORD instances;  // 0: nobody else holds the name
        bool duringUpdate;
        const char* trayReady;
        const char* road;  // how the stop reached the tray program started by hand
    } cases[] = {
        {"the name's only instance", 1, false, "start", "WM_QUIT"},
        // Wine lets the tray program make an instance beside them; Windows would not.
        {"a shared name taken first", 4, false, "pipe-ready", "received DISCONNECT"},
        {"the only instance, taken while an update had ended the tray program", 1, true, "start", "WM_QUIT"},
        {"nobody else", 0, false, "pipe-ready", "received DISCONNECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        DWORD namesake = 0;
        UniqueHandle namesakeProcess = StartProgram(elsewhere + L"\\Halvane.exe", &namesake);
        ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(elsewhere, "start", namesake); }, kTrayMs));
        // One whose file nobody can open any more: WM_QUIT would end it.
        Namesake untold(folder.Root() + L"\\gone" + std::to_wstring(&c - cases), Namesake::Shut::DriveGone);
        ASSERT_TRUE(untold.Ready());
        std::unique_ptr<PipeSquatter> squatter;
        if (c.duringUpdate) {
            // The update's stop ends the tray program, and the other program takes the name at once.
            squatter = std::make_unique<PipeSquatter>(folder.Root(), c.instances, true);
            ASSERT_EQ(0u, RunInstaller().exitCode);
            const DWORD started = WaitForTrayEvent(folder.Path(), "start", kTrayMs, m_trays);
            ASSERT_NE(0u, started);
            m_trays.push_back(started);
            ASSERT_TRUE(squatter->WaitUntilHeld(kTrayMs));
        }
        ASSERT_NO_FATAL_FAILURE(WithoutServiceOrTray());
        if (c.instances && !squatter) {
            // Taken while the name is free.
            squatter = std::make_unique<PipeSquatter>(folder.Root(), c.instances);
            ASSERT_TRUE(squatter->WaitUntilHeld(kTrayMs));
        }
        DWORD byHand = 0;
        UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &byHand);
        ASSERT_TRUE(tray);
        m_trays.push_back(byHand);
        ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), c.trayReady, byHand); }, kTrayMs));
        ASSERT_NO_FATAL_FAILURE(InstallServiceBesideTray());

        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        ExpectServiceBackAndItsTrayStarted();
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(tray.get(), kTrayMs));
        EXPECT_TRUE(HasTrayEvent(folder.Path(), c.road, byHand));
        if (squatter) {
            EXPECT_TRUE(squatter->Runs());
            EXPECT_EQ(0u, squatter->MessagesReceived()) << "the other program was told something";
        }
        EXPECT_TRUE(ProcessRuns(namesake));
        EXPECT_FALSE(HasTrayEvent(elsewhere, "WM_QUIT"));
        EXPECT_TRUE(untold.Runs());
        TerminateProcess(namesakeProcess.get(), 0);
        TerminateProcess(tray.get(), 0);
        WaitForSingleObject(tray.get(), kTrayMs);
    }
}

// The folder's tray program file run under another name (a hard link, a Unix link to it) is the
// folder's tray program: the stop asks it to close (here by WM_QUIT: it serves no pipe), the update
// waits for it, and names it when it does not end. A copy of the file under another name is another
// program, and is left alone. The folder's own started through a drive that has since gone cannot be told
// by its file: it is neither asked nor waited for, and when the copy of the file it holds fails, the log
// names it.
TEST_F(InstallerTest, TrayProgramFileUnderAnotherNameIsAskedToCloseAndWaitedFor)
{
    enum class Start { HardLink, UnixLink, Copy, GoneDrive };
    const struct {
        const char* what;
        Start start;
        const char* mode;
        DWORD exitCode;
        bool ends;  // the program started by hand
    } cases[] = {
        {"a hard link", Start::HardLink, "nopipe", 0, true},
        {"a Unix link", Start::UnixLink, "nopipe", 0, true},
        {"a hard link, a program that does not end", Start::HardLink, "refuse", ERROR_TIMEOUT, false},
        {"a copy under another name", Start::Copy, "idle", 0, false},
        {"the folder's own through a drive that is gone", Start::GoneDrive, "nopipe", ERROR_SHARING_VIOLATION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        ASSERT_NO_FATAL_FAILURE(WithoutServiceOrTray());
        const std::wstring own = folder.File(L"Halvane.exe");
        const std::wstring other = folder.File(L"Tray" + std::to_wstring(&c - cases) + L".exe");
        std::unique_ptr<DriveLink> drive;
        std::wstring started = other;
        switch (c.start) {
            case Start::HardLink:
                ASSERT_TRUE(CreateHardLinkW(other.c_str(), own.c_str(), nullptr)) << GetLastError();
                break;
            case Start::UnixLink:
                ASSERT_TRUE(MakeFileLink(own, other));
                break;
            case Start::Copy:
                ASSERT_TRUE(CopyFileW(own.c_str(), other.c_str(), FALSE));
                break;
            case Start::GoneDrive:
                drive = std::make_unique<DriveLink>(folder.Path());
                ASSERT_FALSE(drive->Drive().empty());
                started = drive->Drive() + L"\\Halvane.exe";
                break;
        }
        // Its mode; the service's programs after it read the usual one.
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni(c.mode)));
        DWORD byHand = 0;
        UniqueHandle tray = StartProgram(started, &byHand);
        ASSERT_TRUE(tray);
        m_trays.push_back(byHand);
        ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "start", byHand); }, kTrayMs));
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("normal")));
        const std::string image = Narrow(ProcessPath(byHand));
        if (drive) {
            ASSERT_TRUE(drive->Remove());
        }
        ASSERT_NO_FATAL_FAILURE(InstallServiceBesideTray(c.start == Start::Copy ? "pipe-ready" : "second-instance"));

        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(c.exitCode, run.exitCode);
        ExpectServiceBackAndItsTrayStarted();
        EXPECT_EQ(c.ends, WaitForSingleObject(tray.get(), c.ends ? kTrayMs : 0) == WAIT_OBJECT_0);
        EXPECT_EQ(c.ends, HasTrayEvent(folder.Path(), "WM_QUIT", byHand));
        const std::vector<std::string> texts = LogTexts();
        std::string named;
        if (c.exitCode == ERROR_TIMEOUT)
            named = "Halvane.exe did not end, nothing copied: process " + std::to_string(byHand) + " runs " + image;
        if (c.exitCode == ERROR_SHARING_VIOLATION)
            named = "Halvane.exe is held, and no process runs it by its file; process " + std::to_string(byHand) +
                    " runs " + image + ", whose file cannot be opened";
        if (!named.empty()) {
            EXPECT_LT(IndexOf(texts, named), texts.size()) << "missing: " << named;
        }
        if (c.exitCode == 0)
            ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
        else
            EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        TerminateProcess(tray.get(), 0);
        WaitForSingleObject(tray.get(), kTrayMs);
        // What the service started once the program started by hand was gone.
        ASSERT_NO_FATAL_FAILURE(WithoutServiceOrTray());
        EndProcessesUnder(folder.Path());
    }
}

// A tray program that does not end within the eight checks: nothing is copied and the old service
// is installed and started again.
TEST_F(InstallerTest, TrayProgramThatDoesNotEndLeavesTheOldServiceRunning)
{
    ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("refuse")));
    ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-ku", 30000).exitCode);
    ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
    DWORD refusing = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, {m_oldTray});
    ASSERT_NE(0u, refusing);

    RunResult run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), run.exitCode);
    EXPECT_TRUE(ProcessRuns(refusing));
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_EQ(m_newTray + "OLD", ReadWholeFile(folder.File(L"Halvane.exe")));
    ExpectServiceBack();

    const std::vector<std::string> texts = LogTexts();
    for (int i = 0; i < 8; ++i)
        EXPECT_LT(IndexOf(texts, "i=" + std::to_string(i) + ", bServiceKilled = 0"), texts.size()) << i;
    EXPECT_EQ(texts.size(), IndexOf(texts, "i=8, bServiceKilled = 0"));
    // What was waited for is named, for whoever is to close it.
    const std::string named = "Halvane.exe did not end, nothing copied: process " + std::to_string(refusing) +
                              " runs " + Narrow(folder.File(L"Halvane.exe"));
    EXPECT_LT(IndexOf(texts, named), texts.size()) << "missing: " << named;
    EXPECT_LT(IndexOf(texts, "Restore the service, cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -i"), texts.size());
}

// A file of the File section that cannot be copied stops the copies there; what was replaced until
// then is put back (files, folders and the service program as they were, new files removed), the old
// service comes back and the exit code is the copy's error.
TEST_F(InstallerTest, FailedCopyPutsBackWhatWasThere)
{
    const std::string oldLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", oldLauncher + "NEW"));
    ASSERT_TRUE(folder.Write(L"update\\fresh.txt", "fresh"));
    ASSERT_TRUE(folder.Write(L"update\\after.txt", "after"));
    WriteIni("1", "readme.txt\r\nfresh.txt\r\nmissing.dll\r\nafter.txt\r\n", "Docs\r\n");
    RunResult run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), run.exitCode);
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_TRUE(m_newTray + "OLD" == ReadWholeFile(folder.File(L"Halvane.exe"))) << "the old tray program";
    EXPECT_TRUE(oldLauncher == ReadWholeFile(folder.File(L"HalvaneLauncher.exe"))) << "the old service program";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"fresh.txt").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"after.txt").c_str()));
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"Docs\\old.txt")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"update\\HlvnInstall.backup").c_str()));
    ExpectServiceBack();
    EXPECT_NE(0u, WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, {m_oldTray}));

    const std::vector<std::string> texts = LogTexts();
    EXPECT_LT(IndexOf(texts, "Copy missing.dll failed"), IndexOf(texts, "copy files failed"));
    EXPECT_LT(IndexOf(texts, "copy files failed"), IndexOf(texts, "Put back readme.txt"));
    EXPECT_LT(IndexOf(texts, "Put back HalvaneLauncher.exe"), texts.size());
}

// A folder of the Directory section that cannot be copied: the folder as it was, and every file
// before it, come back.
TEST_F(InstallerTest, FailedFolderCopyPutsTheOldFolderBack)
{
    WriteIni("1", "readme.txt\r\n", "Docs\r\nNoSuchFolder\r\n");
    RunResult run = RunInstaller();
    EXPECT_NE(0u, run.exitCode);
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"Docs\\old.txt")));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"Docs\\new.txt").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.File(L"NoSuchFolder").c_str()));
    ExpectServiceBack();
}

// A program file that stays held through every retry: the exit code is the copy's own error, not
// whatever the log's writing left behind.
TEST_F(InstallerTest, FailedProgramFileCopyAnswersTheCopysError)
{
    UniqueHandle held = Hold(L"Halvane.exe");
    ASSERT_TRUE(held);
    RunResult run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), run.exitCode);
    EXPECT_TRUE(m_newTray + "OLD" == ReadWholeFile(folder.File(L"Halvane.exe"))) << "the old tray program";
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    const std::vector<std::string> texts = LogTexts();
    EXPECT_LT(IndexOf(texts, "Retry copy Halvane.exe failed, i = 4"), IndexOf(texts, "Copy Halvane.exe failed"));
    EXPECT_LT(IndexOf(texts, "Copy Halvane.exe failed"), texts.size());
    held.reset();
    ExpectServiceAndTrayBack();
}

// A file held open in a folder the update replaces stops the folder's deletion, and a later folder
// fails: every old file of the folder comes back, the held one stays as it was, the update's files go
// and the backup is deleted. A second run that fails the same way finds everything as before.
TEST_F(InstallerTest, HeldFileInAReplacedFolderLosesNothingOverTwoFailedRuns)
{
    const std::vector<std::wstring> oldFiles = {L"old.txt", L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"held.txt"};
    for (const std::wstring& name : oldFiles) ASSERT_TRUE(folder.Write(L"Docs\\" + name, "old " + Narrow(name)));
    UniqueHandle held = Hold(L"Docs\\held.txt");
    ASSERT_TRUE(held);
    WriteIni("1", "readme.txt\r\n", "Docs\r\nNoSuchFolder\r\n");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_NE(0u, run.exitCode);
        for (const std::wstring& name : oldFiles)
            EXPECT_EQ("old " + Narrow(name), ReadWholeFile(folder.File(L"Docs\\" + name))) << Narrow(name);
        EXPECT_TRUE(Absent(L"Docs\\new.txt"));
        EXPECT_TRUE(Absent(L"Docs\\sub"));
        EXPECT_TRUE(Absent(L"NoSuchFolder"));
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        const std::vector<std::string> texts = LogTexts();
        EXPECT_EQ(static_cast<ptrdiff_t>(round), std::count(texts.begin(), texts.end(), "Put back Docs"));
        ExpectServiceAndTrayBack();
    }
}

// Read-only files that the update replaces come back with their contents and their attribute.
TEST_F(InstallerTest, ReadOnlyFilesComeBackReadOnly)
{
    ASSERT_TRUE(folder.Write(L"Docs\\ro.txt", "old ro"));
    for (const wchar_t* name : {L"readme.txt", L"Docs\\ro.txt"})
        ASSERT_TRUE(SetFileAttributesW(folder.File(name).c_str(), FILE_ATTRIBUTE_READONLY));
    WriteIni("1", "readme.txt\r\n", "Docs\r\nNoSuchFolder\r\n");
    RunResult run = RunInstaller();
    EXPECT_NE(0u, run.exitCode);
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_EQ("old ro", ReadWholeFile(folder.File(L"Docs\\ro.txt")));
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"Docs\\old.txt")));
    EXPECT_TRUE(ReadOnly(L"readme.txt"));
    EXPECT_TRUE(ReadOnly(L"Docs\\ro.txt"));
    EXPECT_TRUE(Absent(L"Docs\\new.txt"));
    EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
    ExpectServiceAndTrayBack();
}

// A backup without a record this installer can read (an earlier installer's, left by a put-back that
// could not finish) may hold the only old files: the next run stops before the update, leaves it as
// it is and installs and starts the service of the program folder.
TEST_F(InstallerTest, BackupWithoutItsRecordStopsTheNextRunBeforeAnythingIsTouched)
{
    ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.backup\\0\\readme.txt", "older"));
    RunResult run = RunInstaller();
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
    EXPECT_EQ("older", ReadWholeFile(folder.File(L"update\\HlvnInstall.backup\\0\\readme.txt")));
    EXPECT_TRUE(ProcessRuns(m_oldTray));
    ExpectServiceBack();
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    const std::vector<std::string> texts = LogTexts();
    const std::string refusal = "Not started: " + Narrow(BackupPath()) + " holds what an earlier update replaced";
    EXPECT_LT(IndexOf(texts, Narrow(BackupPath()) + " has no record this installer can read"), IndexOf(texts, refusal));
    EXPECT_LT(IndexOf(texts, refusal), texts.size());
    EXPECT_LT(IndexOf(texts, "Restore the service, cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -i"), texts.size());
    EXPECT_EQ(texts.size(), IndexOf(texts, "cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -ku"));
}

// An update ended from outside at each point on its way, then run again. The next run first completes
// what the ended one left: an unfinished update's old files are put back (what it added removed), a
// finished one's backup is deleted; then it updates as usual. No old file is lost on the way, and the
// service the ended run removed is installed and running again.
TEST_F(InstallerTest, UpdateEndedAtAnyPointIsCompletedByTheNextRun)
{
    const std::string oldLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
    const std::string newLauncher = oldLauncher + "NEW";
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
    const std::string files = "readme.txt\r\n" + DataFileLines();
    // Kept and copied in order: the two programs, readme.txt, the data files, then Docs (two files).
    const std::string docs = std::to_string(kDataFiles + 4);
    const std::string unfinished =
        "An earlier update did not finish: what it replaced comes back from " + Narrow(BackupPath());
    const std::string finished = "An earlier update was in place: its backup " + Narrow(BackupPath()) + " is deleted";
    const struct {
        std::string point;
        bool copyFails;  // the ended run was putting back after a failed copy
        bool updateWasWhole;
        const std::string& completion;
    } cases[] = {
        {"backup:" + docs, false, false, unfinished},  // Docs kept, not yet recorded
        {"copy:" + docs, false, false, unfinished},    // Docs deleted, one of its new files in
        {"putback:2", true, false, unfinished},        // NoSuchFolder and Docs back, the rest not
        {"finished", false, true, finished},          {"discard:2", false, true, finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        WriteIni("1", files, c.copyFails ? "Docs\r\nNoSuchFolder\r\n" : "Docs\r\n");
        ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt(c.point));
        if (c.updateWasWhole)
            ExpectNewVersion(newLauncher);
        else
            ExpectOldVersionKept(oldLauncher);

        WriteIni("1", files, "Docs\r\n");
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(newLauncher);
        EXPECT_TRUE(Absent(L"NoSuchFolder"));
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        ExpectServiceAndTrayBack();
        const std::vector<std::string> texts = LogTexts();
        const auto completed = std::find(texts.begin(), texts.end(), c.completion);
        EXPECT_NE(texts.end(), completed) << "missing: " << c.completion;
        // The completion comes once the service and the tray program are gone, and the update after it.
        const std::string stop = "cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -ku";
        const size_t at = static_cast<size_t>(completed - texts.begin());
        EXPECT_EQ(1, std::count(texts.begin(), texts.end(), stop));
        EXPECT_LT(IndexOf(texts, "i=0, bServiceKilled = 1"), at);
        EXPECT_LT(IndexOf(texts, stop), at);
        EXPECT_LT(at, IndexOf(texts, "copy files ok"));
        if (!c.updateWasWhole) {
            EXPECT_NE(texts.end(), std::find(completed, texts.end(), "Put back Halvane.exe"));
        }
    }
}

// A put-back that cannot finish (an old file replaced and then held open) stops the next run with
// 1604 before the update, and the service of the program folder is installed and started all the same;
// the log names what is left and where. Once the file is free, the next run puts back the rest and
// updates.
TEST_F(InstallerTest, PutBackThatCannotFinishStopsTheRunWithTheServiceBack)
{
    ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt("copy:3"));  // the programs and readme.txt replaced
    UniqueHandle held = Hold(L"readme.txt");
    ASSERT_TRUE(held);
    RunResult run = RunInstaller();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
    EXPECT_TRUE(m_newTray + "OLD" == ReadWholeFile(folder.File(L"Halvane.exe"))) << "the old tray program";
    ExpectKept(L"readme.txt", "old");
    EXPECT_TRUE(Absent(Wide(DataFileName(0))));
    ExpectServiceAndTrayBack();
    const std::vector<std::string> texts = LogTexts();
    const std::string left = "The old files stay in " + Narrow(BackupPath());
    const std::string refusal = "Not started: " + Narrow(BackupPath()) + " holds what an earlier update replaced";
    EXPECT_LT(IndexOf(texts, "Could not put back readme.txt"), IndexOf(texts, left));
    EXPECT_LT(IndexOf(texts, left), IndexOf(texts, refusal));
    EXPECT_LT(IndexOf(texts, refusal), texts.size());
    EXPECT_LT(IndexOf(texts, "Restore the service, cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -i"), texts.size());

    held.reset();
    run = RunInstaller();
    EXPECT_EQ(0u, run.exitCode);
    ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
    EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
    ExpectServiceAndTrayBack();
}

// A second run while one runs for the folder touches nothing and says so (1618): not the first run's
// service, tray program, files or backup, nor its entries in the log, where it writes one line of its
// own. The same when it is started by another spelling of the folder (drive Z:, Wine's Unix root, as a
// substituted drive or a share would be on Windows). The first run then updates as usual.
TEST_F(InstallerTest, SecondRunWhileOneRunsTouchesNothing)
{
    const std::wstring installer = folder.File(L"update\\HlvnInstall.exe");
    const struct {
        const char* what;
        std::wstring second;  // the installer as the second run is started
    } cases[] = {
        {"the same spelling", installer},
        {"the Z: spelling", DriveZSpelling(installer)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.second.empty());
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        // The first run waits in its checks for a tray program that stays until the test ends it.
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("refuse")));
        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-ku", 30000).exitCode);
        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
        const DWORD refusing = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, m_trays);
        ASSERT_NE(0u, refusing);
        m_trays.push_back(refusing);
        m_checkIntervalMs = 3000;  // eight checks: room for the second run on a loaded machine
        WriteIni("1", "readme.txt\r\n" + DataFileLines(), "Docs\r\n");
        const std::wstring log = folder.File(L"update\\InstallLog.txt");
        DeleteFileW(log.c_str());

        UniqueHandle first = StartProgram(installer);
        ASSERT_TRUE(first);
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(log).find("i=0, bServiceKilled = 0") != std::string::npos; },
                              kInstallerMs));
        RunResult second = RunProgram(c.second, L"", kInstallerMs);
        ASSERT_TRUE(second.ended);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING), second.exitCode);
        EXPECT_FALSE(ServiceExists()) << "the second run brought a service back";
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_TRUE(ProcessRuns(refusing));
        const std::vector<std::string> texts = LogTexts();
        const std::wstring secondsFolder = c.second.substr(0, c.second.rfind(L"\\update\\"));
        EXPECT_LT(IndexOf(texts, "Not started: another installer runs for " + Narrow(secondsFolder) + " (it holds " +
                                     Narrow(kRunLockFile) + ")"),
                  texts.size());
        EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "******************* InstallService  *******************"))
            << "the second run wrote into the first one's entries";

        // The tray program that the update's service starts ends when asked.
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("normal")));
        UniqueHandle tray(OpenProcess(PROCESS_TERMINATE, FALSE, refusing));
        ASSERT_TRUE(tray && TerminateProcess(tray.get(), 0));
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(first.get(), kInstallerMs));
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(first.get(), &code));
        EXPECT_EQ(0u, code);
        ExpectNewVersion(ReadWholeFile(folder.File(L"update\\HalvaneLauncher.exe")));
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        EXPECT_FALSE(Absent(kRunLockFile)) << "the lock file went with the run";
        ExpectServiceAndTrayBack();
        m_checkIntervalMs = 300;
    }
}

// The name the run lock once had, "Global\HlvnInstall." and a hash of the folder's long path in capitals:
// any program can compute it and make an object of any kind under it first.
std::wstring OldRunLockName(const std::wstring& folder)
{
    wchar_t spelled[MAX_PATH] = {};
    const DWORD n = GetLongPathNameW(folder.c_str(), spelled, MAX_PATH);
    std::wstring path = n > 0 && n < MAX_PATH ? std::wstring(spelled, n) : folder;
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64] = {};
    swprintf(name, 64, L"Global\\HlvnInstall.%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// An object of each kind under that name, held by this process: the update goes in. Held through an
// update ended midway and the run after it: the ended run got past the lock, and the next one completes
// it and updates. The ended run's lock file stays, as a power cut leaves it, held by nobody, and stops
// nothing.
TEST_F(InstallerTest, NoObjectUnderTheOldLockNameStopsAnUpdate)
{
    const std::wstring name = OldRunLockName(folder.Path());
    const struct {
        const char* what;
        HANDLE (*make)(const wchar_t* name);
        bool endedMidway;
    } cases[] = {
        {"an owned mutex", [](const wchar_t* n) { return CreateMutexW(nullptr, TRUE, n); }, true},
        {"an event", [](const wchar_t* n) { return CreateEventW(nullptr, TRUE, FALSE, n); }, true},
        {"a semaphore", [](const wchar_t* n) { return CreateSemaphoreW(nullptr, 0, 1, n); }, false},
        {"a section",
         [](const wchar_t* n) { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n); },
         false},
    };
    const std::string newLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe")) + "NEW";
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        UniqueHandle squatter(c.make(name.c_str()));
        ASSERT_TRUE(squatter) << GetLastError();
        if (c.endedMidway) {
            ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt("copy:2"));
            EXPECT_FALSE(Absent(kRunLockFile)) << "the lock file went with the ended run";
        }
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(newLauncher);
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        EXPECT_FALSE(Absent(kRunLockFile)) << "the lock file went with the run";
        ExpectServiceAndTrayBack();
    }
}

// An update ended midway, and then the half-updated folder's tray program started by hand (no service,
// no icon): nothing of the folder is put back while that program runs, so the run that finds it still
// there touches nothing and brings the service back; the service's stop then ends it, and the next run
// puts back and updates. No old file is lost on the way.
TEST_F(InstallerTest, TrayProgramStartedByHandInAHalfUpdatedFolderDelaysTheUpdateOnce)
{
    const std::string oldLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
    const std::string newLauncher = oldLauncher + "NEW";
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
    // The new tray program copied; then the new service program too.
    for (const char* point : {"copy:1", "copy:2"}) {
        SCOPED_TRACE(point);
        if (std::string(point) != "copy:1") {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt(point));
        DWORD byHand = 0;
        UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &byHand);
        ASSERT_TRUE(tray);
        m_trays.push_back(byHand);
        ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "pipe-ready", byHand); }, kTrayMs));
        RunResult run;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            run = RunInstaller();
            ASSERT_TRUE(run.ended);
            if (run.exitCode == 0) break;
            ExpectOldVersionKept(oldLauncher);
            EXPECT_TRUE(ServiceExists()) << "the run that could not update brings the service back";
            // That service starts its tray program once, which finds the one started by hand and ends;
            // a stop while that program is still starting would not reach it.
            const DWORD second = WaitForTrayEvent(folder.Path(), "second-instance", kTrayMs, m_trays);
            EXPECT_NE(0u, second);
            m_trays.push_back(second);
        }
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(newLauncher);
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        EXPECT_FALSE(ProcessRuns(byHand));
        ExpectServiceAndTrayBack();
    }
}

// The service program that the completion is to put back is held through that run (as a scanner holds
// a new file): the run stops with 1604 and the service comes back only from a whole program file, the
// new one as the update has it; from a copy cut short it does not come back at all. Once the file is
// free, the next run puts back and updates.
TEST_F(InstallerTest, ServiceProgramHeldDuringTheCompletionDoesNotBlockTheNextRun)
{
    const std::string oldLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
    const std::string newLauncher = oldLauncher + "NEW";
    ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
    const std::string refusal =
        "Not started: the service program HalvaneLauncher.exe is neither the old one nor "
        "the new one";
    for (bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "cut short" : "whole");
        if (cutShort) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt("copy:2"));  // the new tray and service programs in
        // A copy cut short that still loads: the program as it is, its last byte missing.
        if (cutShort) {
            ASSERT_TRUE(folder.Write(L"HalvaneLauncher.exe", newLauncher.substr(0, newLauncher.size() - 1)));
        }
        {
            UniqueHandle held = Hold(L"HalvaneLauncher.exe");
            ASSERT_TRUE(held);
            RunResult run = RunInstaller();
            ASSERT_TRUE(run.ended);
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
            ExpectOldVersionKept(oldLauncher);
            const std::vector<std::string> texts = LogTexts();
            EXPECT_LT(IndexOf(texts, "Could not put back HalvaneLauncher.exe"), texts.size());
            if (cutShort) {
                EXPECT_FALSE(ServiceExists());
                EXPECT_LT(IndexOf(texts, refusal), texts.size());
            } else {
                EXPECT_EQ(texts.size(), IndexOf(texts, refusal));
                ExpectServiceAndTrayBack();
            }
        }
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(0u, run.exitCode);
        ExpectNewVersion(newLauncher);
        EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
        ExpectServiceAndTrayBack();
    }
}

// An update ended midway (the new tray and service programs in), then the folder's service program
// neither the old one nor the update's: a newer one downloaded into update\, or the folder's copy cut
// short by a power cut; and the folder's tray program started by hand. Each run that cannot finish
// brings the service back from a whole program, the old one put back from the backup before anything
// runs it; the next run's stop reaches the program started by hand, and that run updates. With the old
// copy lost from the backup the service comes from the update's own program: the next run's stop
// still reaches the program started by hand, and that run stops with 1604, the backup not whole.
TEST_F(InstallerTest, ServiceComesBackFromAWholeProgramAfterEveryRunThatCannotFinish)
{
    const std::string oldLauncher = ReadWholeFile(folder.File(L"HalvaneLauncher.exe"));
    const std::string newLauncher = oldLauncher + "NEW";
    const std::string stop = "cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -ku";
    const struct {
        const char* what;
        std::string updated;  // update\HalvaneLauncher.exe after the ended run
        bool cutShort;
        bool oldCopyLost;
    } cases[] = {
        {"a newer service program in the update", newLauncher + "ER", false, false},
        {"the folder's service program cut short", newLauncher, true, false},
        {"cut short, its old copy lost from the backup", newLauncher, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(BackToTheOldVersion());
        }
        ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", newLauncher));
        ASSERT_NO_FATAL_FAILURE(RunInstallerEndedAt("copy:2"));
        ASSERT_TRUE(folder.Write(L"update\\HalvaneLauncher.exe", c.updated));
        if (c.cutShort) {
            ASSERT_TRUE(folder.Write(L"HalvaneLauncher.exe", newLauncher.substr(0, newLauncher.size() - 1)));
        }
        if (c.oldCopyLost) {
            ASSERT_NO_FATAL_FAILURE(LoseKeptCopy(L"HalvaneLauncher.exe"));
        }
        DWORD byHand = 0;
        UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &byHand);
        ASSERT_TRUE(tray);
        m_trays.push_back(byHand);
        ASSERT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "pipe-ready", byHand); }, kTrayMs));

        // The first run finds the program started by hand and ends without updating.
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(static_cast<DWORD>(ERROR_TIMEOUT), run.exitCode);
        ASSERT_NO_FATAL_FAILURE(ExpectServiceBackFromAWholeProgram({oldLauncher, c.updated}));
        const std::vector<std::string> texts = LogTexts();
        const std::string whole = c.oldCopyLost ? "Copied HalvaneLauncher.exe from the update: no old copy came back"
                                                : "Put back HalvaneLauncher.exe";
        EXPECT_LT(IndexOf(texts, whole), IndexOf(texts, stop)) << "the folder's service program ran as it was";
        EXPECT_TRUE(ProcessRuns(byHand));
        const DWORD second = WaitForTrayEvent(folder.Path(), "second-instance", kTrayMs, m_trays);
        EXPECT_NE(0u, second);
        m_trays.push_back(second);

        // The next one's stop reaches it.
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(byHand); }, kTrayMs)) << "the program started by hand runs";
        if (c.oldCopyLost) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
            EXPECT_LT(IndexOf(LogTexts(), "Could not put back HalvaneLauncher.exe"), LogTexts().size());
            ASSERT_NO_FATAL_FAILURE(ExpectServiceBackFromAWholeProgram({c.updated}));
            EXPECT_NE(0u, WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs, m_trays));
        } else {
            EXPECT_EQ(0u, run.exitCode);
            ExpectNewVersion(c.updated);
            EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
            ExpectServiceAndTrayBack();
        }
    }
}

// A backup that is a link, or holds one, is not the installer's: it is refused as a backup without its
// record is, before anything is stopped, and nothing is deleted or read through the link.
TEST_F(InstallerTest, BackupThatIsOrHoldsALinkIsRefusedAndNothingGoesThroughIt)
{
    const std::wstring outside = OutsideFolder(L"readme.txt", "outside");
    const struct {
        const char* what;
        std::wstring link;  // made to point at the outside folder
    } cases[] = {
        {"the backup a link", BackupPath()},
        {"a numbered place a link", BackupPath() + L"\\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        if (c.link != BackupPath()) {
            ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.backup\\Record.txt",
                                     "state\tcopying\r\n0\tfile\treplaced\treadme.txt\r\n"));
        }
        if (!MakeFolderLink(outside, c.link)) GTEST_SKIP() << "no symbolic links in this prefix";
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
        EXPECT_EQ("outside", ReadWholeFile(outside + L"\\readme.txt"));
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_TRUE(ProcessRuns(m_oldTray));
        ExpectServiceBack();
        const std::vector<std::string> texts = LogTexts();
        const std::string linked = c.link == BackupPath() ? "HlvnInstall.backup" : "HlvnInstall.backup\\0";
        EXPECT_LT(IndexOf(texts, "Refused the backup " + Narrow(BackupPath()) + ": \"" + linked + "\" is a link"),
                  texts.size());
        EXPECT_EQ(texts.size(), IndexOf(texts, "cmdline = " + Quoted(L"HalvaneLauncher.exe") + " -ku"));
        RemoveLeftovers(BackupPath());
    }
}

// A record is held to the rule the INI's names are: one that names the update's own folder, anything in
// it or a place outside the program folder is refused as a broken record is. With an old copy in the
// backup the run stops with 1604 before anything is touched; with none, the backup goes and the update
// runs; the update's files are never deleted or overwritten.
TEST_F(InstallerTest, RecordNamingTheUpdatesOwnPlacesIsRefusedLikeABrokenOne)
{
    const std::string ini = ReadWholeFile(folder.File(L"update\\HlvnInstall.ini"));
    const std::string kept = "0\tfile\treplaced\treadme.txt\r\n";  // and its old copy in the backup
    const struct {
        std::string entry;
        const char* name;
        bool keptCopy;
    } cases[] = {
        {"1\tfolder\tadded\tupdate\r\n", "update", true},
        {"1\tfile\tadded\tupdate\\HlvnInstall.ini\r\n", "update\\HlvnInstall.ini", true},
        {"1\tfile\tadded\tupdate\\Halvane.exe\r\n", "update\\Halvane.exe", true},
        {"1\tfolder\tadded\tupdate\\HlvnInstall.backup\r\n", "update\\HlvnInstall.backup", true},
        {"1\tfile\treplaced\tUpdate/HlvnInstall.ini\r\n", "Update/HlvnInstall.ini", true},
        {"1\tfile\tadded\tCON\r\n", "CON", true},
        {"1\tfile\treplaced\tHlvnInstall.lock\r\n", "HlvnInstall.lock", true},
        {"0\tfolder\tadded\tupdate\r\n", "update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.backup\\Record.txt",
                                 "state\tcopying\r\n" + (c.keptCopy ? kept : "") + c.entry));
        if (c.keptCopy) {
            ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.backup\\0\\readme.txt", "kept"));
            ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.backup\\1\\Update\\HlvnInstall.ini", "[General]\r\n"));
        }
        RunResult run = RunInstaller();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(ini, ReadWholeFile(folder.File(L"update\\HlvnInstall.ini")));
        EXPECT_TRUE(m_newTray == ReadWholeFile(folder.File(L"update\\Halvane.exe"))) << "the update's tray program";
        EXPECT_EQ("new", ReadWholeFile(folder.File(L"update\\readme.txt")));
        const std::vector<std::string> texts = LogTexts();
        EXPECT_LT(IndexOf(texts, std::string("Refused \"") + c.name +
                                     "\" in the backup's record: not a name an update may replace"),
                  texts.size());
        if (c.keptCopy) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INSTALL_SUSPEND), run.exitCode);
            EXPECT_EQ("kept", ReadWholeFile(BackupPath() + L"\\0\\readme.txt"));
            EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
            EXPECT_TRUE(ProcessRuns(m_oldTray));
            ExpectServiceBack();
            RemoveTree(BackupPath());
        } else {
            EXPECT_EQ(0u, run.exitCode);
            EXPECT_EQ("new", ReadWholeFile(folder.File(L"readme.txt")));
            EXPECT_TRUE(Absent(L"update\\HlvnInstall.backup"));
            ExpectServiceAndTrayBack();
        }
    }
}

// A folder link anywhere in what the update names (a Unix symbolic link, which Wine shows as a folder
// link) is refused before anything is touched: nothing behind it reaches the program folder.
TEST_F(InstallerTest, LinksInTheUpdateAreRefusedBeforeAnythingIsTouched)
{
    const std::wstring outside = OutsideFolder(L"secret.txt", "secret");
    if (!MakeFolderLink(outside, folder.File(L"update\\Docs\\link")) ||
        !MakeFolderLink(outside, folder.File(L"update\\Linked")))
        GTEST_SKIP() << "no symbolic links in this prefix";
    const struct {
        const char* files;
        const char* directories;
        const char* refusal;
    } cases[] = {
        {"readme.txt\r\n", "Docs\r\n", "Refused Directory \"Docs\": \"Docs\\link\" in the update is a link"},
        {"readme.txt\r\n", "Linked\r\n", "Refused Directory \"Linked\": \"Linked\" in the update is a link"},
        {"readme.txt\r\nLinked\\secret.txt\r\n", "",
         "Refused File \"Linked\\secret.txt\": \"Linked\" in the update is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        WriteIni("1", c.files, c.directories);
        EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_CONFIGURATION), RunInstaller().exitCode);
        EXPECT_LT(IndexOf(LogTexts(), c.refusal), LogTexts().size());
        EXPECT_TRUE(ProcessRuns(m_oldTray));
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
        EXPECT_TRUE(Absent(L"Docs\\link"));
        EXPECT_TRUE(Absent(L"Linked"));
    }
    EXPECT_EQ("secret", ReadWholeFile(outside + L"\\secret.txt"));
}

// An INI without the service or the tray program's name: the refusal says which one is missing.
TEST_F(InstallerTest, MissingProgramNamesAreNamedInTheRefusal)
{
    const struct {
        const char* sections;
        std::vector<std::string> refusals;
    } cases[] = {
        {"[SERVICE_W2K_EXE]\r\nHalvaneLauncher2k.exe\r\n[APP_EXE]\r\nHalvane.exe\r\n",
         {"Refused: [SERVICE_EXE] names no service program"}},
        {"[SERVICE_EXE]\r\nHalvaneLauncher.exe\r\n", {"Refused: [APP_EXE] names no tray program"}},
        {"", {"Refused: [SERVICE_EXE] names no service program", "Refused: [APP_EXE] names no tray program"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        WriteIni("1", "readme.txt\r\n", "", c.sections);
        EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_CONFIGURATION), RunInstaller().exitCode);
        const std::vector<std::string> texts = LogTexts();
        for (const std::string& refusal : c.refusals) EXPECT_LT(IndexOf(texts, refusal), texts.size()) << refusal;
        for (const std::string& text : texts)
            EXPECT_EQ(std::string::npos, text.find("Refused service program")) << text;
        for (const std::string& text : texts) EXPECT_EQ(std::string::npos, text.find("Refused APP_EXE")) << text;
        EXPECT_TRUE(ProcessRuns(m_oldTray));
    }
}

// Names that leave the program folder, resolve to it or to a device, or would replace the update's own
// folder or the run lock's file, are refused before anything is stopped.
TEST_F(InstallerTest, NamesOutsideTheFolderAreRefusedBeforeAnythingIsTouched)
{
    const struct {
        const char* files;
        const char* directories;
    } cases[] = {
        {"..\\..\\outside.txt\r\n", ""},
        {"C:\\Windows\\win.ini\r\n", ""},
        {"readme.txt\r\n", "update\r\n"},
        {"readme.txt\r\n", "..\r\n"},
        {"readme.txt\r\n", "update.\r\n"},
        {"readme.txt\r\n", "...\r\n"},
        {"readme.txt\r\n", ". .\r\n"},
        {"readme.txt\r\nNUL\r\n", ""},
        {"readme.txt\r\nx\\nul.txt\r\n", ""},
        {"readme.txt\r\nupdate\\HlvnInstall.ini\r\n", ""},
        {"readme.txt\r\nHlvnInstall.lock\r\n", ""},
        {"readme.txt\r\n", "hlvninstall.LOCK\r\n"},
    };
    for (const auto& c : cases) {
        WriteIni("1", c.files, c.directories);
        EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_CONFIGURATION), RunInstaller().exitCode) << c.files << c.directories;
        EXPECT_TRUE(ProcessRuns(m_oldTray));
        EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    }
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
    EXPECT_EQ("new", ReadWholeFile(folder.File(L"update\\readme.txt")));
}

// An update whose folder has a long name, and whose INI names that folder by its short (8.3) spelling:
// the folder is the update's own under either name, so the run is refused and the update stays whole.
TEST_F(InstallerTest, ShortSpellingOfTheUpdatesFolderIsRefusedBeforeAnythingIsTouched)
{
    const std::wstring update = L"update of this program";
    ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_INSTALLER_EXE"), update + L"\\HlvnInstall.exe"));
    ASSERT_TRUE(folder.Write(update + L"\\readme.txt", "new"));
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(folder.File(update).c_str(), shortPath, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::string shortName = Narrow(std::wstring(shortPath).substr(std::wstring(shortPath).rfind(L'\\') + 1));
    ASSERT_NE(Narrow(update), shortName) << "no short name to try";
    ASSERT_TRUE(folder.Write(update + L"\\HlvnInstall.ini", std::string("[General]\r\nLogFlag=1\r\n") +
                                                                kProgramSections + "[File]\r\nreadme.txt\r\n" +
                                                                "[Directory]\r\n" + shortName + "\r\n"));

    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_CONFIGURATION),
              RunProgram(folder.File(update + L"\\HlvnInstall.exe"), L"", kInstallerMs).exitCode);
    EXPECT_EQ("new", ReadWholeFile(folder.File(update + L"\\readme.txt")));
    EXPECT_EQ("old", ReadWholeFile(folder.File(L"readme.txt")));
    EXPECT_TRUE(ProcessRuns(m_oldTray));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
}

}  // namespace
