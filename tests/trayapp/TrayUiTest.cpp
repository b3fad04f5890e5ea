// The real Halvane.exe as a user meets it: the tray menu and its commands, the icon's callbacks and a
// shell restart, a simulated phone reaching the dialog, the About box, and the device-action prompt.
#include "tests/trayapp/TrayProgram.h"

#include "platform/log/LogText.h"
#include "platform/win/UniqueHandle.h"
#include "resources/tray/HalvaneResources.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <vector>

namespace {

using trayapp::Count;
using trayapp::RoutingTable;
using trayapp::TrayProgram;

constexpr DWORD kWait = 10000;
// Phones are plugged once the program is up (its start-up takes about three seconds here): a phone
// that is there before the dialog registers for device changes is only found by the library's scan.
constexpr int kPlugMs = 5000;

// One phone of the maker with the driver's interface only; unplugged after unplugMs.
std::string DriverPhone(const char* pid, int unplugMs)
{
    return "[controller ehci0]\nports = 4\n"
           "[device phone1]\nvid = 3c1e\npid = " +
           std::string(pid) +
           "\nserial = TA1\nmanufacturer = Corvalin\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n"
           "[interface phone1.0]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
           "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
           "[events]\n" +
           std::to_string(kPlugMs) + " = plug phone1 ehci0:2\n" + std::to_string(unplugMs) + " = unplug phone1\n";
}

// A composite phone whose fourth interface is the generic phone interface (its media transfer).
std::string ComposedPhone(const char* pid)
{
    std::string text = "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = " + std::string(pid) +
                       "\nserial = TA2\nproduct = Corvalin Tornel\n";
    for (int i = 0; i < 4; ++i)
        text += "[interface phone1." + std::to_string(i) +
                "]\nclass = ff\nsubclass = 42\nprotocol = 01\n"
                "endpoints = 8" +
                std::to_string(i + 1) + ":bulk:512\n" + (i == 3 ? "classes = generic\n" : "");
    return text + "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
}

TEST(TrayUi, MenuShowsTheLaunchChoiceAndFollowsItsCommands)
{
    TrayProgram p;
    p.WriteIni("LaunchFlag=0\r\n");
    ASSERT_TRUE(p.Start());
    HWND tray = p.TrayWindow();
    ASSERT_NE(tray, nullptr);
    // Web page and nothing offered (no phone), the choice checked; no phone registered, so no reminder
    // or phone-software item.
    ASSERT_TRUE(trayctl::PostTrayCallback(tray, WM_RBUTTONUP));
    ASSERT_TRUE(p.WaitForTrace("TrayMenu", kWait));
    EXPECT_NE(p.Trace().find("TrayMenu (32776 32779*) 32772 - 32780"), std::string::npos) << p.Trace();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait));

    ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_LAUNCH_WEB_PAGE));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == "1"; }, kWait));
    ASSERT_TRUE(trayctl::PostTrayCallback(tray, WM_RBUTTONUP));
    ASSERT_TRUE(p.WaitForTrace("TrayMenu (32776* 32779)", kWait)) << p.Trace();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait));
    // A choice the menu does not offer now is kept but not shown.
    ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_LAUNCH_MEDIA_APP));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == "3"; }, kWait));
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

// The launch choice is the phone's, and the menu shows it as it is when the menu opens: a phone that
// offers only the web page makes the media application's choice the web page again (and is read, as
// the web page is the choice), and the menu's choice of nothing keeps its next arrival from being read.
TEST(TrayUi, MenuShowsThePhonesLaunchChoiceAndThePhoneFollowsTheMenu)
{
    TrayProgram p;
    p.WriteIni("LaunchFlag=3\r\n");
    const std::string plug = p.File("plug.txt").str(), again = p.File("again.txt").str();
    std::string scenario = DriverPhone("4a02", kPlugMs);
    scenario = scenario.substr(0, scenario.find("[events]")) + "[events]\n1000 = wait " + plug +
               "\n1001 = plug phone1 ehci0:2\n1002 = wait " + again +
               "\n1003 = unplug phone1\n1004 = plug phone1 ehci0:2\n";
    p.WriteScenario(scenario);
    ASSERT_TRUE(p.Start());
    HWND tray = p.TrayWindow();
    ASSERT_NE(tray, nullptr);
    const auto menuShown = [&](const std::string& items) {
        const int before = Count(p.Trace(), "TrayMenu " + items);
        return trayctl::PostTrayCallback(tray, WM_RBUTTONUP) &&
               testsupport::PumpUntil([&] { return Count(p.Trace(), "TrayMenu " + items) > before; }, kWait) &&
               testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait);
    };
    // The media application is not offered: nothing is checked.
    EXPECT_TRUE(menuShown("(32776 32779) ")) << p.Trace();

    testsupport::WriteFileText(plug.c_str(), "go");
    ASSERT_TRUE(p.WaitForLog("Start a new thread to collect phone data", kWait)) << p.Log();
    EXPECT_EQ(p.Option("LaunchFlag"), "1");
    EXPECT_TRUE(menuShown("(32776* 32779) ")) << p.Trace();
    ASSERT_TRUE(p.WaitForLog("Network is not avaiable, so exit phone data collection thread", kWait)) << p.Log();

    ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_LAUNCH_NOTHING));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == "0"; }, kWait));
    const int releases = Count(p.Log(), "Release device[id = ");
    testsupport::WriteFileText(again.c_str(), "go");
    ASSERT_TRUE(p.WaitForLog("ENABLE_URL flag in routing table is 0 and so NOT to collect phone data", kWait))
        << p.Log();
    // The arrival releases the phone at once instead.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(p.Log(), "Release device[id = ") > releases; }, kWait))
        << p.Log();
    EXPECT_EQ(Count(p.Log(), "Start a new thread to collect phone data"), 1) << p.Log();
    EXPECT_EQ(p.Option("LaunchFlag"), "0");
    EXPECT_TRUE(menuShown("(32776 32779*) ")) << p.Trace();
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

TEST(TrayUi, IconCallbacksAPhoneAndAShellRestart)
{
    TrayProgram p;
    p.WriteIni("LaunchFlag=1\r\n");
    // Unplugged late enough that a loaded machine still has the icon up for the shell restart below.
    p.WriteScenario(DriverPhone("4a02", kPlugMs + 14000));
    ASSERT_TRUE(p.Start());
    // The phone's announcements reach the dialog: it becomes current and the icon shows it.
    ASSERT_TRUE(p.WaitForLog("CKvqServiceDlg::OnDevicePreConnect - Start process device[id = ", kWait + kPlugMs))
        << p.Log();
    ASSERT_TRUE(p.WaitForLog("Start process device[id = ", kWait));
    ASSERT_TRUE(p.WaitForTrace("NIM_ADD id=129 flags=0x7 icon=2056 tip=\"Halvane\\nStatus: Connected\"", kWait))
        << p.Trace();

    HWND tray = p.TrayWindow();
    for (UINT click : {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK}) trayctl::PostTrayCallback(tray, click);
    trayctl::PostTrayCallback(tray, WM_LBUTTONDBLCLK, 77);  // another icon's
    trayctl::PostTrayCallback(tray, WM_USER + 5);  // a balloon click, not on the update balloon: nothing happens
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return Count(p.Log(), "Enter CKvqServiceDlg::OnTrayIconLBUTTONDBLCLK()") >= 2; }, kWait));

    // A restarted shell forgot the icon: it is added again, as it is.
    int adds = Count(p.Trace(), "NIM_ADD");
    PostMessageA(tray, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(p.Trace(), "NIM_ADD") == adds + 1; }, kWait));

    // Unplugged: the phone is forgotten and the icon hidden.
    ASSERT_TRUE(p.WaitForLog("], hide icon, clean data", 25000)) << p.Log();
    EXPECT_NE(p.Trace().find("NIM_DELETE id=129 flags=0x2 icon=2056"), std::string::npos);
    EXPECT_EQ(Count(p.Log(), "Enter CKvqServiceDlg::OnTrayIconLBUTTONDBLCLK()"), 2);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

// Why a learn-more page is not a whole page in this language, or "" when it is: it opens with the
// HTML doctype, declares UTF-8 and is valid UTF-8, its html element carries the language, every element
// is closed in order (void elements need no end tag), and its title is not empty. Comments hold no '>'.
std::string PageFault(const std::string& page, const std::string& language)
{
    if (page.empty()) return "no page file";
    if (page.rfind("<!DOCTYPE html>", 0) != 0) return "no HTML doctype first";
    if (page.find("charset=\"utf-8\"") == std::string::npos) return "no UTF-8 charset";
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, page.data(), static_cast<int>(page.size()), nullptr, 0) == 0)
        return "not valid UTF-8";
    if (page.find("<html lang=\"" + language + "\">") == std::string::npos)
        return "html element without lang " + language;
    std::vector<std::string> open;
    for (size_t end = 0, at = page.find('<', 1); at != std::string::npos; at = page.find('<', end)) {
        end = page.find('>', at);
        if (end == std::string::npos) return "a tag is not closed";
        if (page[at + 1] == '!') continue;  // a comment
        const bool closing = page[at + 1] == '/';
        const size_t from = at + (closing ? 2 : 1);
        const std::string name = page.substr(from, page.find_first_of(" >/", from) - from);
        if (closing) {
            if (open.empty() || open.back() != name) return "</" + name + "> out of order";
            open.pop_back();
        } else if (name != "meta" && name != "br" && name != "hr" && name != "img" && name != "link") {
            open.push_back(name);
        }
    }
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    const size_t title = page.find("<title>");
    if (title == std::string::npos || page.compare(title + 7, 8, "</title>") == 0) return "no title";
    return "";
}

struct VersionKey {
    explicit VersionKey(const char* version)
    {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Halvane", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr);
        if (key)
            RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                           static_cast<DWORD>(strlen(version) + 1));
    }
    ~VersionKey()
    {
        if (key) {
            RegDeleteValueA(key, "Version");
            RegCloseKey(key);
        }
    }
    HKEY key = nullptr;
};

TEST(TrayUi, AboutShowsNameVersionPictureAndTheLanguagesPage)
{
    const struct {
        const char* version;
        const char* language;
        const char* caption;
        const char* versionText;
        const char* page;
        const char* pageLanguage;
    } cases[] = {
        {"1.2.3456.78901", "0x0409", "About - Halvane", "Halvane v56.78901", "Halvane_LearnMoreScreen_EN.htm", "en"},
        {"2.0.1", "0x0c0c", "About - Halvane", "Halvane v2.0.1", "Halvane_LearnMoreScreen_Fr.htm", "fr"},
        {"", "0x0407", "Info - Halvane", "Halvane v", "Halvane_LearnMoreScreen_De.htm", "de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        VersionKey version(c.version);
        TrayProgram p;
        ASSERT_TRUE(p.Start({{"HALVANE_USER_LANGUAGE", c.language}}));
        ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_ABOUT));
        HWND about = trayctl::FindAboutBox(p.Pid(), kWait);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(trayctl::WindowText(about), c.caption);
        EXPECT_EQ(trayctl::ControlText(about, IDC_ABOUT_VERSION), c.versionText);
        ASSERT_TRUE(p.WaitForTrace("Navigate ", kWait));
        const std::string page = std::string(p.Folder().GetString()) + "\\kvqslang\\" + c.page;
        EXPECT_NE(p.Trace().find("Navigate " + page + "\r\n"), std::string::npos) << p.Trace();
        // Wine here has no HTML engine to show the page: the file the box opens is read instead.
        EXPECT_EQ(PageFault(testsupport::ReadFileText(page.c_str()), c.pageLanguage), "") << page;
        if (&c == &cases[0]) {
            PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDC_ABOUT_OK, BN_CLICKED), 0);
            EXPECT_TRUE(trayctl::WaitForNoWindow(p.Pid(), "#32770", c.caption, kWait));
        }
        // An open About box does not hold the end back.
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
        EXPECT_FALSE(p.Running());
        EXPECT_LT(GetTickCount64() - start, 15000u);
    }
}

struct PromptRecord {
    std::string text;
    bool Has(const std::string& line) const { return text.find(line + "\n") != std::string::npos; }
};

class DeviceActionPrompt : public ::testing::Test {
protected:
    // The prompt, made once the phone's media-transfer interface has arrived, and the shell's word of it.
    HWND ShowPrompt(TrayProgram& p, const char* title)
    {
        record = p.File("prompt.txt");
        CString command = CString::FormatS("\"%s\\fakeprompt.exe\" --title \"%s\" --record \"%s\" --lifetime 15000",
                                           HALVANE_TOOLS_DIR, title, record.GetString());
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        std::string line = command.str();
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return nullptr;
        CloseHandle(pi.hThread);
        prompt = pi.hProcess;
        HWND window = trayctl::WaitForWindow(pi.dwProcessId, "HalvaneFakePrompt", title, kWait);
        // Wine has no shell hook: the test is the shell that tells the dialog of the new window.
        PostMessageA(p.Dialog(), RegisterWindowMessageA("SHELLHOOK"), HSHELL_WINDOWCREATED,
                     reinterpret_cast<LPARAM>(window));
        return window;
    }
    PromptRecord Record() const { return {testsupport::ReadFileText(record)}; }
    bool PromptEnded(DWORD ms) const { return WaitForSingleObject(prompt, ms) == WAIT_OBJECT_0; }
    ~DeviceActionPrompt() override
    {
        if (prompt) {
            TerminateProcess(prompt, 0);
            CloseHandle(prompt);
        }
        RegDeleteKeyA(
            HKEY_CURRENT_USER,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\UserChosenExecuteHandlers");
    }

    CString record;
    HANDLE prompt = nullptr;
};

TEST_F(DeviceActionPrompt, ClosedForAnAndroidPhoneOnVistaAndLater)
{
    TrayProgram p;
    p.WriteScenario(ComposedPhone("2d66"));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitForLog(" Capture the dbcc mi03", kWait + kPlugMs)) << p.Log();
    // A volume's removal is no interface of the phone: the phone stays recognised.
    DEV_BROADCAST_VOLUME volume{sizeof(volume), DBT_DEVTYP_VOLUME, 0, 0x10, 0};
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(p.Dialog(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume),
                        SMTO_ABORTIFHUNG, kWait, &answer);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_NE(ShowPrompt(p, "AutoPlay"), nullptr);
    EXPECT_TRUE(PromptEnded(kWait));
    EXPECT_TRUE(Record().Has("close")) << Record().text;
    EXPECT_FALSE(Record().Has("cancel"));
}

TEST_F(DeviceActionPrompt, AnsweredWithNoActionOnXp)
{
    TrayProgram p;
    p.WriteScenario(ComposedPhone("41e2"));
    ASSERT_TRUE(p.Start({{"HALVANE_WINDOWS_VERSION", "5.1"}}));
    ASSERT_TRUE(p.WaitForLog(" Capture the dbcc mi03", kWait + kPlugMs));
    ASSERT_NE(ShowPrompt(p, "Portable Device"), nullptr);
    ASSERT_TRUE(PromptEnded(kWait));
    PromptRecord r = Record();
    EXPECT_TRUE(r.Has("cancel")) << r.text;
    EXPECT_TRUE(r.Has("mark=2")) << r.text;
    EXPECT_TRUE(r.Has("item2=0x3")) << r.text;  // selected and focused, set through the other process's memory
    EXPECT_TRUE(r.Has("check=0")) << r.text;
    EXPECT_TRUE(p.WaitForLog(" Completed!", kWait));
    // The uncheck is posted, so the query may be answered before or after it: either line is right.
    EXPECT_NE(p.Log().find(" Enable the checkbox result is BST_"), std::string::npos);

    // "Take no action" stored for the device, under its media-transfer name made of the link as it came;
    // the log shows the link escaped.
    std::string shownLink = p.Log().substr(p.Log().find("symbolic link is ") + 17);
    shownLink = shownLink.substr(0, shownLink.find_first_of("\r\n"));
    ASSERT_NE(shownLink.find("mi_03"), std::string::npos) << shownLink;
    std::string shownName = "H:" + shownLink + "+MTPMediaPlayerArrival";
    shownName.replace(shownName.find("f33fdc04-d1ac-4e8e-9a30-19bbd4b108ae"), 36,
                      "14480d3f-7a47-4a75-aaef-b14f56397153");
    UniqueHKey key;
    ASSERT_EQ(RegOpenKeyExA(
                  HKEY_CURRENT_USER,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\UserChosenExecuteHandlers",
                  0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    std::string stored;
    char name[512];
    char value[64];
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof(name), valueSize = sizeof(value) - 1, type = 0;
        const LSTATUS r =
            RegEnumValueA(key.get(), i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value), &valueSize);
        if (r == ERROR_MORE_DATA) continue;  // another handler's long value
        if (r != ERROR_SUCCESS) break;
        value[valueSize] = '\0';
        if (platform::LogText(name, nameSize).str() == shownName && type == REG_SZ) stored = value;
    }
    EXPECT_EQ(stored, "MSTakeNoAction") << shownName;
}

TEST_F(DeviceActionPrompt, LeftAloneForOtherPhones)
{
    TrayProgram p;
    p.WriteScenario(ComposedPhone("5555"));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitForLog(" Capture the dbcc mi03", kWait + kPlugMs));
    ASSERT_NE(ShowPrompt(p, "AutoPlay"), nullptr);
    ASSERT_TRUE(p.WaitForLog("Shell HOOK, not expected Android phone model", kWait));
    EXPECT_FALSE(PromptEnded(500));
    EXPECT_FALSE(Record().Has("close"));
}

}  // namespace
