// Whole updates under Wine: an installed launcher service and its fake tray program in a program
// folder with a blank in its path, HlvnInstall run from its update\ folder. The update goes in and the
// service comes back; a tray program that will not end, a copy that fails and names that leave the
// folder each leave the old service running and an exit code that says so.
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace launchertest;

constexpr DWORD kInstallerMs = 90000;
constexpr DWORD kTrayMs = 15000;
constexpr int kDataFiles = 30;  // a File section well past 260 bytes

std::string DataFileName(int i)
{
    return "data_file_number_" + std::to_string(i) + ".txt";
}

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Narrow(const std::wstring& s)
{
    return std::string(s.begin(), s.end());
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveServiceForTest();
        const std::wstring launcher = BuiltProgram("HALVANE_LAUNCHER_EXE");
        const std::wstring launcher2k = BuiltProgram("HALVANE_LAUNCHER2K_EXE");
        const std::wstring tray = BuiltProgram("HALVANE_FAKETRAY_EXE");
        // The installed (old) programs; the old tray program's file differs from the new one.
        ASSERT_TRUE(folder.Put(launcher, L"HalvaneLauncher.exe"));
        ASSERT_TRUE(folder.Put(launcher2k, L"HalvaneLauncher2k.exe"));
        m_newTray = ReadWholeFile(tray);
        ASSERT_TRUE(folder.Write(L"Halvane.exe", m_newTray + "OLD"));
        ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming()));
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("normal")));
        ASSERT_TRUE(folder.Write(L"readme.txt", "old"));
        ASSERT_TRUE(folder.Write(L"Docs\\old.txt", "old"));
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

        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
        m_oldTray = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs);
        ASSERT_NE(0u, m_oldTray);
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

    void WriteIni(const char* logFlag, const std::string& files, const std::string& directories)
    {
        ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.ini",
                                 std::string("[General]\r\nLogFlag=") + logFlag +
                                     "\r\n[SERVICE_W2K_EXE]\r\nHalvaneLauncher2k.exe\r\n"
                                     "[SERVICE_EXE]\r\nHalvaneLauncher.exe\r\n[APP_EXE]\r\nHalvane.exe\r\n"
                                     "[File]\r\n" +
                                     files + "[Directory]\r\n" + directories +
                                     "[Timing]\r\nCheckIntervalMs=300\r\nRetryIntervalMs=100\r\n"));
    }

    RunResult RunInstaller() { return RunProgram(folder.File(L"update\\HlvnInstall.exe"), L"", kInstallerMs); }

    // The texts of InstallLog.txt's entries; every entry must carry its stamp.
    std::vector<std::string> LogTexts()
    {
        std::vector<std::string> texts;
        const std::string log = ReadWholeFile(folder.File(L"update\\InstallLog.txt"));
        static const std::regex entry("\r\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ([^\r]*)");
        size_t matched = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) {
            texts.push_back((*it)[1]);
            matched += it->length();
        }
        EXPECT_EQ(log.size(), matched) << "an entry without its stamp";
        return texts;
    }

    size_t IndexOf(const std::vector<std::string>& texts, const std::string& text)
    {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text) return i;
        return texts.size();
    }

    std::string Quoted(const wchar_t* program) { return "\"" + Narrow(folder.File(program)) + "\""; }

    void ExpectOldServiceBack()
    {
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
        ServiceConfig config;
        ASSERT_TRUE(QueryServiceConfiguration(config));
        EXPECT_EQ(Wide(Quoted(L"HalvaneLauncher.exe")), config.binaryPath);
    }

    ProgramFolder folder{L"inst"};
    std::string m_newTray;
    DWORD m_oldTray = 0;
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
    ExpectOldServiceBack();

    const std::vector<std::string> texts = LogTexts();
    for (int i = 0; i < 8; ++i)
        EXPECT_LT(IndexOf(texts, "i=" + std::to_string(i) + ", bServiceKilled = 0"), texts.size()) << i;
    EXPECT_EQ(texts.size(), IndexOf(texts, "i=8, bServiceKilled = 0"));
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
    ExpectOldServiceBack();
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
    ExpectOldServiceBack();
}

// Names that leave the program folder, resolve to it or to a device, or would replace the update's own
// folder, are refused before anything is stopped.
TEST_F(InstallerTest, NamesOutsideTheFolderAreRefusedBeforeAnythingIsTouched)
{
    const struct {
        const char* files;
        const char* directories;
    } cases[] = {
        {"..\\..\\outside.txt\r\n", ""},      {"C:\\Windows\\win.ini\r\n", ""},
        {"readme.txt\r\n", "update\r\n"},     {"readme.txt\r\n", "..\r\n"},
        {"readme.txt\r\n", "update.\r\n"},    {"readme.txt\r\n", "...\r\n"},
        {"readme.txt\r\n", ". .\r\n"},        {"readme.txt\r\nNUL\r\n", ""},
        {"readme.txt\r\nx\\nul.txt\r\n", ""}, {"readme.txt\r\nupdate\\HlvnInstall.ini\r\n", ""},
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

}  // namespace
