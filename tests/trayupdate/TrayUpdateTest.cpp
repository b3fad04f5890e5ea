// The update check of the real Halvane.exe, started from its tray menu, against the loopback SOAP peer
// and download server: the balloons a user sees, the install prompt, a download refused for its
// signature and a verified one handed to msiexec (a recorder), and the download folder left with only
// what the program did not put there.
#include "tests/trayapp/TrayProgram.h"
#include "tests/update/UpdateTestEnv.h"

#include "resources/tray/HalvaneResources.h"
#include "tests/support/PeerProcess.h"

#include <gtest/gtest.h>

namespace {

using testsupport::PeerProcess;
using trayapp::TrayProgram;
using updatetest::EnglishText;
using updatetest::SignedFixture;

const ::testing::Environment* const g_root = ::testing::AddGlobalTestEnvironment(new updatetest::TrustedTestRoot);

constexpr DWORD kWait = 20000;
const LONGLONG kNow = trayapp::LocalSeconds(2024, 5, 6, 14, 0);
const std::string kAck("ACK", 4);

std::string Seconds(LONGLONG s)
{
    return std::to_string(s);
}

// The SRP service's address under the product key, as an installation writes it; removed again.
class EndPointUrl {
public:
    explicit EndPointUrl(const std::string& url)
    {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Halvane", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &m_key, nullptr);
        if (m_key)
            RegSetValueExA(m_key, "EndPointURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                           static_cast<DWORD>(url.size() + 1));
    }
    ~EndPointUrl()
    {
        if (m_key) {
            RegDeleteValueA(m_key, "EndPointURL");
            RegCloseKey(m_key);
        }
    }
    EndPointUrl(const EndPointUrl&) = delete;
    EndPointUrl& operator=(const EndPointUrl&) = delete;

private:
    HKEY m_key = nullptr;
};

// One run of the program with its peers: the download server, the SOAP peer and msiexec's recorder.
class UpdateRun {
public:
    UpdateRun()
    {
        for (const char* dir : {"srv", "system", "dl", "dl\\HalvaneTemp", "dl\\HalvaneTemp\\run-old"})
            CreateDirectoryA(p.File(dir), nullptr);
        EXPECT_TRUE(updatetest::CopyTool("launchrecorder.exe", p.File("system\\msiexec.exe")));
        // One file the program did not put there, one run folder of an earlier check.
        EXPECT_TRUE(testsupport::WriteFileText(p.File("dl\\HalvaneTemp\\keep.txt"), "not ours"));
        EXPECT_TRUE(testsupport::WriteFileText(p.File("dl\\HalvaneTemp\\run-old\\Old.msi"), "old"));
        EXPECT_TRUE(files.Start(testsupport::ToolPath("downloadserver.exe"), "--root \"" + p.File("srv").str() + "\""));
    }

    // The SOAP peer offers the driver package made from the fixture (none: no update) and no program;
    // then the program starts with its update settings pointed at the peers.
    bool Start(const char* driverFixture)
    {
        std::string url;
        if (driverFixture) {
            if (!CopyFileA(SignedFixture(driverFixture), p.File("srv\\Driver.msi"), FALSE)) return false;
            url = files.Url("/files/Driver.msi");
        }
        auto op = [](const char* opcode, const char* reply, const char* urlName, const std::string& address) {
            return std::string("[") + opcode + "]\nfungrp=04\nopcode=" + reply +
                   "\nstatus=00\nmessage=05\nparams=" + urlName + "=" + address + ";v=9\n";
        };
        testsupport::WriteFileText(p.File("script.ini"), op("05", "55", "DeviceDriverVersion_URL", url) +
                                                             op("08", "56", "ConsumerClienturl", ""));
        if (!soap.Start(testsupport::ToolPath("srppeer.exe"), "--script \"" + p.File("script.ini").str() +
                                                                  "\" --record \"" + p.File("soap.txt").str() + "\""))
            return false;
        endPoint = std::make_unique<EndPointUrl>(soap.Url("/srp"));
        // A check done just now: none starts by itself while the test runs. The accepted signer is the
        // shipped one, which the test signer's organisation matches.
        p.WriteIni("LastUpdateTime=" + Seconds(kNow) + "\r\n",
                   "[Update]\r\nConnectionTestUrl=" + soap.Url("/RtVersion.ini") + "\r\nMsiexecPath=" +
                       p.File("system\\msiexec.exe").str() + "\r\nDownloadFolder=" + p.File("dl").str() +
                       "\r\nDownloadTimeout=5000\r\nKzumFirstCheckDelay=7200000\r\n");
        return p.Start({{"HALVANE_CLOCK", Seconds(kNow)}, {"HALVANE_RECORDER_LOG", p.File("recorded.txt").str()}});
    }

    // The balloon of a string of the program's table, as the trace saw it go to the shell.
    bool BalloonShown(UINT id, DWORD ms) const
    {
        return p.WaitForTrace(
            std::string("info=\"") + EnglishText(id) + "\" title=\"Halvane\" infoflags=1 timeout=10000", ms);
    }
    // The install prompt: a message box captioned with string 3, answered with the button.
    void AnswerPrompt(int button)
    {
        HWND box = trayctl::WaitForWindow(p.Pid(), "#32770", EnglishText(IDS_CAPTION), kWait);
        ASSERT_NE(box, nullptr) << p.Log();
        EXPECT_EQ(trayctl::ControlText(box, 0xFFFF), EnglishText(IDS_UPDATE_DOWNLOADED));
        ASSERT_TRUE(PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0));
        ASSERT_TRUE(trayctl::WaitForNoWindow(p.Pid(), "#32770", EnglishText(IDS_CAPTION), kWait));
    }
    // The last tray menu the program showed, opened now.
    std::string Menu()
    {
        trayctl::PostTrayCallback(p.TrayWindow(), WM_RBUTTONUP);
        p.WaitForTrace("TrayMenu", kWait);
        testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait);
        std::string trace = p.Trace();
        size_t at = trace.rfind("TrayMenu");
        return at == std::string::npos ? std::string() : trace.substr(at, trace.find('\n', at) - at);
    }
    std::string Recorded() const { return testsupport::ReadFileText(p.File("recorded.txt")); }
    bool Exists(const char* name) const { return GetFileAttributesA(p.File(name)) != INVALID_FILE_ATTRIBUTES; }

    TrayProgram p;

private:
    PeerProcess files;
    PeerProcess soap;
    std::unique_ptr<EndPointUrl> endPoint;
};

TEST(TrayUpdate, NoUpdateFromTheMenuShowsItsBalloonsAndLeavesWhatIsNotOurs)
{
    UpdateRun run;
    ASSERT_TRUE(run.Start(nullptr));
    TrayProgram& p = run.p;
    EXPECT_NE(p.Trace().find("SetTimer id=3 period=7200000"), std::string::npos) << p.Trace();
    // A fresh start with no phone registered: the check item, no phone-software item.
    std::string menu = run.Menu();
    EXPECT_NE(menu.find(" 32772 "), std::string::npos) << menu;
    for (const char* item : {"32783", "32784", "32785"}) EXPECT_EQ(menu.find(item), std::string::npos) << menu;

    ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_CHECK_DRIVER_UPDATE));
    ASSERT_TRUE(run.BalloonShown(IDS_CHECKING_UPDATES, kWait)) << p.Trace();
    ASSERT_TRUE(run.BalloonShown(IDS_NO_UPDATE, kWait)) << p.Log();
    ASSERT_TRUE(p.WaitForLog("[AUTO UPDATE] No update from the server", kWait));
    EXPECT_NE(testsupport::ReadFileText(p.File("soap.txt")).find("POST /srp 02/05 "), std::string::npos);
    // Stored once the balloon is up.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return p.Option("NeedUpdate") == "0"; }, kWait)) << p.Option("NeedUpdate");
    EXPECT_TRUE(run.Exists("dl\\HalvaneTemp\\keep.txt"));
    EXPECT_FALSE(run.Exists("dl\\HalvaneTemp\\run-old"));
    EXPECT_EQ(run.Recorded(), "");
    EXPECT_EQ(p.EndOverPipe(), kAck);
}

TEST(TrayUpdate, ADownloadedDriverRunsOnlyWhenItsSignatureAndSignerAreAccepted)
{
    const struct {
        const char* fixture;
        const char* refusal;  // nullptr: installed
    } cases[] = {
        {"unsigned.exe", ": no valid signature"},
        // The maker's name, but under no trusted root.
        {"lookalike.exe", ": signer not trusted"},
        {"signed.exe", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        UpdateRun run;
        ASSERT_TRUE(run.Start(c.fixture));
        TrayProgram& p = run.p;
        ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_CHECK_DRIVER_UPDATE));
        ASSERT_TRUE(run.BalloonShown(IDS_DOWNLOADING, kWait)) << p.Log();
        ASSERT_NO_FATAL_FAILURE(run.AnswerPrompt(IDOK));
        ASSERT_TRUE(p.WaitForLog("[AUTO UPDATE] Installing Driver", kWait)) << p.Log();
        if (c.refusal) {
            ASSERT_TRUE(p.WaitForLog(c.refusal, kWait)) << p.Log();
            EXPECT_NE(p.Log().find("Refused to install "), std::string::npos);
            EXPECT_EQ(run.Recorded(), "");
        } else {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return run.Recorded().find("msiexec.exe|") != std::string::npos; },
                                               kWait));
            std::string expected =
                "\"" + p.File("system\\msiexec.exe").str() + "\" /i \"" + p.File("dl\\HalvaneTemp\\run-").str();
            EXPECT_NE(run.Recorded().find(expected), std::string::npos) << run.Recorded();
            EXPECT_NE(run.Recorded().find("\\Driver.msi\""), std::string::npos) << run.Recorded();
        }
        // Stored once the installer has been started or refused.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return p.Option("NeedUpdate") == "0"; }, kWait))
            << p.Option("NeedUpdate");
        EXPECT_EQ(p.EndOverPipe(), kAck);
    }
}

TEST(TrayUpdate, TheServiceEndsTheProgramWhileItsInstallPromptIsOpen)
{
    UpdateRun run;
    ASSERT_TRUE(run.Start("signed.exe"));
    TrayProgram& p = run.p;
    ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), ID_CHECK_DRIVER_UPDATE));
    ASSERT_NE(trayctl::WaitForWindow(p.Pid(), "#32770", EnglishText(IDS_CAPTION), kWait), nullptr) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), kAck);
    EXPECT_TRUE(p.WaitForExit(kWait));
    EXPECT_NE(p.Log().find("[AUTO UPDATE] User cancelled installing Driver"), std::string::npos) << p.Log();
    EXPECT_EQ(run.Recorded(), "");
}

}  // namespace
