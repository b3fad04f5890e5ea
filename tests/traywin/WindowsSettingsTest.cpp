// Per-user Windows settings the tray program changes (the proxy exception lists of the system's
// browser settings and of Firefox) and its probe for the maker's own programs.
#include "tests/tray/TrayTestEnv.h"
#include "tray/CorvaAppProbe.h"
#include "tray/ProxySettings.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using traytest::TrayTestEnv;

// A program of the given name that runs until the object goes.
class RunningProgram {
public:
    // Copies the recorder tool under the wanted file name, so the list of running processes shows
    // that name, and starts the copy. m_pi is filled only by the process start, and the destructor
    // uses it to tell whether there is something to end.
    RunningProgram(const CString& folder, const char* name)
    {
        m_path = folder + "\\" + name;
        // FALSE lets the copy overwrite a file of the same name left in the folder.
        CopyFileA(HALVANE_TOOLS_DIR "/recorder.exe", m_path, FALSE);
        // A child process gets a copy of its parent's environment when it is created, so the
        // variable has to be set before CreateProcessA. It is removed again below so that programs
        // started later in the same test process do not inherit it.
        SetEnvironmentVariableA("HALVANE_RECORDER_STAY_MS", "60000");
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        // With no separate application name the path is taken from the command line, where quotes
        // keep a folder name with blanks in one piece.
        std::string line = "\"" + m_path.str() + "\"";
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi))
            CloseHandle(m_pi.hThread);
        SetEnvironmentVariableA("HALVANE_RECORDER_STAY_MS", nullptr);
    }
    // The order matters: the process is ended and waited for before its file is deleted, because
    // Windows does not delete the file of a program that is still running.
    ~RunningProgram()
    {
        if (m_pi.hProcess) {
            TerminateProcess(m_pi.hProcess, 0);
            // TerminateProcess returns before the process is really gone. Without this wait the
            // deletion below could fail, and a probe that follows could still see the program.
            WaitForSingleObject(m_pi.hProcess, 5000);
            CloseHandle(m_pi.hProcess);
        }
        DeleteFileA(m_path);
    }

private:
    CString m_path;
    // Zeroed, so hProcess is null until a process has been started.
    PROCESS_INFORMATION m_pi{};
};

// Fixture that turns the proxy checks away from the user's real settings: the registry part goes
// to a key beneath the test's own product key, and the application data folder becomes the test's
// program folder.
class ProxySettings : public ::testing::Test {
protected:
    ProxySettings() : log(t.Env().programFolder)
    {
        log.SetLevel(2);
        // A copy, so the two changes below do not reach t.Env() itself.
        env = t.Env();
        env.internetSettingsKey = RegLocation{HKEY_CURRENT_USER, t.Env().productKey.subkey + "\\Internet Settings"};
        env.appDataFolder = t.Env().programFolder;
    }
    // Rebuilds the settings key from nothing. A null pointer leaves that value out altogether,
    // which is a different case from a 0 or an empty list.
    void SetIe(const DWORD* enable, const char* list)
    {
        // Without this a value written by the previous case would still be there when the next one
        // leaves it out.
        RegDeleteTreeA(HKEY_CURRENT_USER, env.internetSettingsKey.subkey);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, env.internetSettingsKey.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        if (enable)
            RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(enable), sizeof(DWORD));
        // The size of a REG_SZ value counts the terminating null, hence the + 1: "<local>" has 7
        // characters and is stored as 8 bytes.
        if (list)
            RegSetValueExA(key, "ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(list),
                           static_cast<DWORD>(strlen(list) + 1));
        RegCloseKey(key);
    }
    std::string IeList()
    {
        char value[512] = {};
        DWORD size = sizeof(value);
        if (RegGetValueA(HKEY_CURRENT_USER, env.internetSettingsKey.subkey, "ProxyOverride", RRF_RT_REG_SZ, nullptr,
                         value, &size) != ERROR_SUCCESS)
            return "<none>";
        return value;
    }
    // A Firefox profile with this prefs.js; its path.
    CString PlaceFirefoxProfile(const std::string& prefs)
    {
        CString firefox = t.File("Mozilla");
        // CreateDirectoryA makes only the last folder of a path, so each level is made in turn
        // from the top.
        CreateDirectoryA(firefox, nullptr);
        firefox += "\\Firefox";
        CreateDirectoryA(firefox, nullptr);
        CreateDirectoryA(firefox + "\\Profiles", nullptr);
        CreateDirectoryA(firefox + "\\Profiles\\x.default", nullptr);
        // IsRelative=1 makes Path relative to the folder of profiles.ini, so it leads to the
        // Profiles\x.default folder made above.
        testsupport::WriteFileText(
            firefox + "\\profiles.ini",
            "[General]\r\nStartWithLastProfile=1\r\n[Profile0]\r\nName=default\r\nIsRelative=1\r\n"
            "Path=Profiles/x.default\r\n");
        CString path = firefox + "\\Profiles\\x.default\\prefs.js";
        testsupport::WriteFileText(path, prefs);
        return path;
    }
    // Works from the innermost file outwards, because RemoveDirectoryA removes only empty folders.
    // A file added to PlaceFirefoxProfile must be deleted here too.
    void RemoveFirefoxProfile()
    {
        CString firefox = t.File("Mozilla\\Firefox");
        DeleteFileA(firefox + "\\Profiles\\x.default\\prefs.js");
        RemoveDirectoryA(firefox + "\\Profiles\\x.default");
        RemoveDirectoryA(firefox + "\\Profiles");
        DeleteFileA(firefox + "\\profiles.ini");
        RemoveDirectoryA(firefox);
        RemoveDirectoryA(t.File("Mozilla"));
    }

    // Declared first because log and env are set up from it, and members are constructed in the
    // order of their declaration.
    TrayTestEnv t;
    CAppLog log;
    TrayEnvironment env;
};

TEST_F(ProxySettings, SystemListGetsTheNetworkOnceAndOnlyWhenAProxyIsOn)
{
    const DWORD on = 1, off = 0;
    // `changed` is the expected return value and `after` the list expected afterwards. The
    // long-list row has only placeholders for its lists; the loop puts in the real ones.
    const struct {
        const char* name;
        const DWORD* enable;
        const char* list;
        BOOL changed;
        std::string after;
    } cases[] = {
        {"proxy on, list without", &on, "*.local;<local>", TRUE, "*.local;<local>;192.168.*.*"},
        {"proxy on, list with", &on, "192.168.*.*;<local>", FALSE, "192.168.*.*;<local>"},
        {"proxy on, long list", &on, nullptr, TRUE, ""},
        {"proxy on, no list", &on, nullptr, FALSE, "<none>"},
        {"proxy off", &off, "<local>", FALSE, "<local>"},
        {"no proxy value", nullptr, "<local>", FALSE, "<local>"},
    };
    // 300 characters is more than MAX_PATH (260), so a list cut to a buffer of that size would
    // show.
    std::string longList(300, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is recognised by its name, so renaming it in the table means changing this text
        // as well.
        bool isLong = std::string(c.name) == "proxy on, long list";
        SetIe(c.enable, isLong ? longList.c_str() : c.list);
        EXPECT_EQ(CheckIEProxySettings(&log, env), c.changed);
        EXPECT_EQ(IeList(), isLong ? longList + ";192.168.*.*" : c.after);
        EXPECT_FALSE(CheckIEProxySettings(&log, env));  // a second run leaves it
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, env.internetSettingsKey.subkey);
}

TEST_F(ProxySettings, FirefoxPrefsChangedOnlyOnLinesOfTheirExactShape)
{
    const std::string head = "// Mozilla User Preferences\r\n\r\nuser_pref(\"browser.startup.page\", 3);\r\n";
    // In the first row the two blanks before the line end are dropped while \r\n stays. The second
    // row ends its line with a bare \n, and the added line takes the same ending.
    const struct {
        const char* name;
        std::string before;
        std::string after;  // empty: unchanged
    } cases[] = {
        {"exception list extended inside its quotes",
         head + "user_pref(\"network.proxy.no_proxies_on\", \"localhost, 127.0.0.1\");  \r\nuser_pref(\"x\", 1);\r\n",
         head + "user_pref(\"network.proxy.no_proxies_on\", \"localhost, 127.0.0.1,192.168.0.0/16\");\r\n"
                "user_pref(\"x\", 1);\r\n"},
        {"manual proxy without a list: one is added before it", head + "user_pref(\"network.proxy.type\", 1);\n",
         head + "user_pref(\"network.proxy.no_proxies_on\", \"localhost, 127.0.0.1, 192.168.0.0/16\");\n"
                "user_pref(\"network.proxy.type\", 1);\n"},
        {"already there", head + "user_pref(\"network.proxy.no_proxies_on\", \"localhost, 192.168.0.0/16\");\r\n", ""},
        {"an odd line is left alone",
         head + "user_pref(\"network.proxy.no_proxies_on\", \"a\" + \"b\"); // edited\r\n"
                "user_pref(\"network.proxy.type\", 1);\r\n",
         ""},
        {"no proxy settings at all", head, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CString prefs = PlaceFirefoxProfile(c.before);
        // Starts as TRUE so that the FALSE expected below proves the call wrote it.
        BOOL running = TRUE;
        // TRUE is expected for the unchanged rows too, so the result does not tell whether
        // prefs.js was altered. The call without a Firefox folder at the end gives FALSE.
        EXPECT_TRUE(CheckFirefoxProxySettings(&log, running, env));
        EXPECT_FALSE(running);
        EXPECT_EQ(testsupport::ReadFileText(prefs), c.after.empty() ? c.before : c.after);
        // The side file next to prefs.js must be gone whether or not the preferences were changed.
        EXPECT_EQ(GetFileAttributesA(prefs + ".halvane-new"), INVALID_FILE_ATTRIBUTES);
        RemoveFirefoxProfile();
    }
    // No Firefox folder: nothing to do.
    BOOL running = TRUE;
    EXPECT_FALSE(CheckFirefoxProxySettings(&log, running, env));
}

TEST_F(ProxySettings, FirefoxRunningWhileItsPrefsChangeIsReported)
{
    RunningProgram firefox(t.Env().programFolder, "firefox.exe");
    CString prefs = PlaceFirefoxProfile("user_pref(\"network.proxy.type\", 1);\r\n");
    // Starts as the opposite of the expected answer, as in the test above.
    BOOL running = FALSE;
    EXPECT_TRUE(CheckFirefoxProxySettings(&log, running, env));
    EXPECT_TRUE(running);
    RemoveFirefoxProfile();
}

TEST(CorvaAppProbe, ProgramsOfTheTableAndMutexesThatAreOnlyOpened)
{
    TrayTestEnv t;
    // Names are compared without regard to case; one that does not run does not hide the next.
    testsupport::WriteFileText(t.File("RoutingTable.xml"),
                               "<CONFIG><CORVA_APP><corvaapp>Absent.exe</corvaapp>"
                               "<corvaapp>zupdtool.EXE</corvaapp></CORVA_APP></CONFIG>");
    // The baseline: neither table program runs and no mutex exists, so a TRUE further down comes
    // from the one thing each block adds.
    EXPECT_FALSE(CheckCorvaAppRunning(nullptr, t.Env()));
    // The probe must not have made the mutexes: the maker's program would take itself for a second copy.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "CorvalinVkt"), nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Corvalin Zdmq-SDK Communication Framework"), nullptr);
    {
        // The block ends this program before the mutex checks begin. Its name differs in case from
        // the table's zupdtool.EXE, and it is the second entry, after one that does not run.
        RunningProgram tool(t.Env().programFolder, "ZupdTool.exe");
        EXPECT_TRUE(CheckCorvaAppRunning(nullptr, t.Env()));
    }
    {
        // Created without an owner: for this mutex its mere existence is enough.
        HANDLE vkt = CreateMutexA(nullptr, FALSE, "CorvalinVkt");
        EXPECT_TRUE(CheckCorvaAppRunning(nullptr, t.Env()));
        CloseHandle(vkt);
    }
    HANDLE held = nullptr;
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The mutex needs an owner other than the test's thread, because a thread that already owns a
    // mutex can take it again without waiting and would find it free. The same thread must release
    // it, as only the owner can.
    std::thread holder([&] {
        held = CreateMutexA(nullptr, TRUE, "Corvalin Zdmq-SDK Communication Framework");
        WaitForSingleObject(release, 10000);
        ReleaseMutex(held);
    });
    for (int i = 0; i < 100 && !held; ++i) Sleep(10);
    EXPECT_TRUE(CheckCorvaAppRunning(nullptr, t.Env()));  // held: that program is busy with a phone
    SetEvent(release);
    holder.join();
    // The handle is still open, so the mutex exists but has no owner. Closing it before this call
    // would test a missing mutex instead.
    EXPECT_FALSE(CheckCorvaAppRunning(nullptr, t.Env()));  // there but free
    CloseHandle(held);
    CloseHandle(release);
}

}  // namespace
