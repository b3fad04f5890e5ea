// Android phones with the real Halvane.exe: the user's launch choice for a phone of the routing table's
// Android list (the media application, or nothing), and a network phone's portal over the loopback BLAN
// peer.
#include "resources/tray/HalvaneResources.h"
#include "tests/blan/BlanScenario.h"
#include "tests/trayphone/TrayPhoneFixture.h"
#include "tools/blanpeer/BlanPeerProcess.h"

#include <gtest/gtest.h>

namespace {

using namespace trayphone;

// The Android choice by LaunchFlag, as Halvane.ini keeps it or as the menu makes it before the phone
// comes: the media application (the recorder under its name) where it is installed, as the menu would
// choose it; the portal needs a phone on the network, which this one is not. The menu then shows the
// choice as the phone left it, among the items the phone offers.
TEST_F(TrayPhone, AndroidPhoneOpensTheUsersChoice)
{
    const char* const mediaKey = "SOFTWARE\\Corvalin\\Corvalin Dlxm";
    const struct {
        const char* launchFlag;
        UINT menuCommand;  // 0: none
        bool mediaInstalled;
        const char* flagAfter;
        bool mediaStarted;
        const char* menuAfter;  // the launch items (media application, nothing) and the checked one
    } cases[] = {
        {"1", 0, true, "3", true, "(32782* 32779)"},
        {"2", 0, true, "3", true, "(32782* 32779)"},  // no portal: the media application instead
        {"0", 0, true, "0", false, "(32782 32779*)"},
        {"1", 0, false, "1", false, "(32779)"},
        {"0", ID_LAUNCH_PHONE_PORTAL, true, "3", true, "(32782* 32779)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LaunchFlag ") + c.launchFlag + (c.menuCommand ? " then the portal's command" : "") +
                     (c.mediaInstalled ? " with" : " without") + " the media application");
        TrayProgram p;
        Prepare(p, "<ANDROID><device pid=\"0x4a30\" pdesc=\"Android\"/></ANDROID>",
                "<ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE>");
        p.WriteIni(std::string("LaunchFlag=") + c.launchFlag + "\r\n");
        const CString media = p.File("media");
        CreateDirectoryA(media, nullptr);
        ASSERT_TRUE(CopyFileA(HALVANE_TOOLS_DIR "\\recorder.exe", media + "\\Dlxm.exe", FALSE));
        if (c.mediaInstalled) {
            ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, mediaKey, "TargetDir", REG_SZ, media.GetString(),
                                      static_cast<DWORD>(media.GetLength() + 1)),
                      ERROR_SUCCESS);
        }
        const std::string gate = c.menuCommand ? p.File("plug.txt").str() : "";
        p.WriteScenario(AndroidPhone(gate));
        ASSERT_TRUE(p.Start(Environment(p)));
        if (c.menuCommand) {
            ASSERT_TRUE(trayctl::PostCommand(p.Dialog(), c.menuCommand));
            ASSERT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == "2"; }, kWait));
            testsupport::WriteFileText(gate.c_str(), "go");
        }
        // Every choice releases the phone and ends the state machine.
        ASSERT_TRUE(p.WaitForLog("Release device[id = 0] interface[name = Corvalin Test Command]", kWait + kPlugMs))
            << p.Log();
        EXPECT_TRUE(p.WaitForLog("Finished State machine, checking whether we detect a valid device for KZUM", kWait));
        EXPECT_NE(p.Log().find("Start a new thread to launch android's app"), std::string::npos);
        EXPECT_EQ(p.Log().find("Start a new thread to collect phone data"), std::string::npos);
        if (c.mediaStarted) {
            const std::string line = WaitForOpened(p);
            EXPECT_NE(line.find("Dlxm.exe"), std::string::npos) << line;
            EXPECT_TRUE(p.WaitForTrace("info=\"Launching Corvalin Dlxm ...\"", kWait)) << p.Trace();
        }
        if (c.launchFlag == std::string("1") && !c.mediaInstalled) {
            EXPECT_TRUE(p.WaitForTrace("info=\"No application available\"", kWait)) << p.Trace();
        }
        EXPECT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == c.flagAfter; }, kWait))
            << p.Option("LaunchFlag");
        ASSERT_TRUE(trayctl::PostTrayCallback(p.TrayWindow(), WM_RBUTTONUP));
        EXPECT_TRUE(p.WaitForTrace("TrayMenu " + std::string(c.menuAfter) + " ", kWait)) << p.Trace();
        EXPECT_TRUE(testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait));
        EXPECT_EQ(OpenedByTheEnd(p).size(), c.mediaStarted ? 1u : 0u);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, mediaKey);
    }
}

// An Android phone of the routing table's list reached over USB networking: its services come from the
// loopback BLAN peer at the phone's own address, and its portal answers on port 8080 of that address (one
// of loopback's own). The user chose the portal.
TEST_F(TrayPhone, NetworkAndroidPhoneOpensItsPortal)
{
    // By process and second: neither another run nor a closed connection of an earlier one holds it.
    const std::string address = "127.83." + std::to_string((GetCurrentProcessId() >> 2) & 0xFF) + "." +
                                std::to_string(GetTickCount() / 1000 % 254 + 1);
    traytest::LoopbackHttpServer portal(address.c_str(), 8080);
    ASSERT_TRUE(portal.Running()) << address;
    portal.Serve("/", {200, "portal"});
    TrayProgram p;
    blanpeer::BlanPeerProcess peer;
    ASSERT_TRUE(peer.Start("--address " + address + " --service \"Corvalin Test Command=echo\"", p.Folder()))
        << peer.Failure();
    Prepare(p, "<ANDROID><device pid=\"0x4a10\" pdesc=\"Corvalin Phone\"/></ANDROID>",
            "<ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE>");
    p.WriteIni("LaunchFlag=2\r\n", "[Phone Access]\r\nPortalNetwork=127.0.0.0/8\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n");
    const std::string qtk = testsupport::ReadFileText(p.File("QTK.ini"));
    ASSERT_TRUE(testsupport::WriteFileText(p.File("QTK.ini"),
                                           qtk + "[BLAN]\r\nREADY_WAIT=0\r\nTEST_CMD_PORT_STATUS=1\r\nSERVICE_PORT=" +
                                               std::to_string(peer.Port("service-port")) + "\r\n"));
    blantest::PhoneNet net;
    net.hostAddress = "127.0.0.2";
    net.dhcpServer = address;  // the phone's own address
    net.plugged = false;
    p.WriteScenario(blantest::BlanTree(net) + "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:2\n");
    ASSERT_TRUE(p.Start(Environment(p)));

    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log() << p.CoreLog();
    EXPECT_NE(line.find("\"http://" + address + ":8080\""), std::string::npos) << line;
    EXPECT_GE(portal.Requests("/"), 1) << "the portal is tested before it is opened";
    EXPECT_TRUE(p.WaitForTrace("info=\"Launching Corva Phone Portal ...\"", kWait)) << p.Trace();
    EXPECT_EQ(p.Option("LaunchFlag"), "2");
    EXPECT_TRUE(p.WaitForLog("Release device[id = ", kWait)) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}
}  // namespace
