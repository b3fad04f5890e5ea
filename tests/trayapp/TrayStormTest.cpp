// The real Halvane.exe through a storm of 200 plugs and unplugs: every arrival is matched by its
// removal, the phone plugged last is read and its landing page opened, and the end request over the
// pipe is honoured, also while the storm is still going: the program ends before the storm is over.
#include "tests/tray/LoopbackHttpServer.h"
#include "tests/trayapp/TrayProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using trayapp::Count;
using trayapp::RoutingTable;
using trayapp::TrayProgram;

// A bound for each wait, a safety net only: every wait ends at the event it waits for.
constexpr DWORD kWait = 60000;
constexpr int kPlugMs = 5000;  // once the program is up
constexpr int kCycles = 200;
constexpr int kCycleMs = 40;  // plugged for half of it
// The dialog's log line for each plug of the storm's phone it is told of (the link shown escaped).
const char* const kStormPlugSeen = "symbolic link is \\\\\\\\?\\\\usb#vid_3c1e&pid_4a02";

// The storm's phone has only the driver's test-command interface, which the table's protocol for it
// (AT) does not use: it becomes current and is released, so each cycle is an icon shown and removed.
// The last phone's modem is the bench port; it stays.
std::string StormScenario(const std::string& com)
{
    std::string text =
        "[controller ehci0]\nports = 4\n"
        "[device storm]\nvid = 3c1e\npid = 4a02\nserial = TS1\nproduct = Corvalin Phone\nconfiguration = Corvalin "
        "Config\n"
        "[interface storm.0]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
        "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
        "[device last]\nvid = 3c1e\npid = 4a22\nserial = TS2\nproduct = Corvalin Phone\nconfiguration = Corvalin "
        "Config\n"
        "[interface last.0]\nclass = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication Interface\n"
        "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\ncom = " +
        com + "\n[events]\n";
    for (int i = 0; i < kCycles; ++i) {
        const int at = kPlugMs + i * kCycleMs;
        text +=
            std::to_string(at) + " = plug storm ehci0:2\n" + std::to_string(at + kCycleMs / 2) + " = unplug storm\n";
    }
    return text + std::to_string(kPlugMs + kCycles * kCycleMs + 200) + " = plug last ehci0:1\n";
}

// The recorder is the default browser while a test runs; the routing table's pages are served here.
class TrayStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        ASSERT_TRUE(m_browser.Registered());
        m_server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=1\r\n"});
        const char* com = std::getenv("HALVANE_TEST_STORM_COM");
        ASSERT_TRUE(com && *com) << "run through scripts/with-simmodem.sh (CTest does)";
        const std::string page = m_server.Url("/page");
        m_program.WriteIni("LaunchFlag=1\r\n",
                           "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=0\r\nHandshakeWaitMs=0\r\n"
                           "[Update]\r\nConnectionTestUrl=" +
                               m_server.Url("/RtVersion.ini") + "\r\n[Cmd_Protocol]\r\npid_4a02=AT\r\n");
        m_program.WriteTable(
            RoutingTable("<ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION><ROUTING_TABLE_VERSION_URL>" +
                             m_server.Url("/RtVersion.ini") + "</ROUTING_TABLE_VERSION_URL>",
                         "<config><carrier id=\"*\"><phone flex=\"*\" sw=\"*\"><model name=\"*\">" + page +
                             "</model></phone></carrier></config>"));
        m_program.WriteScenario(StormScenario(com));
        ASSERT_TRUE(m_program.Start({{"HALVANE_RECORDER_FILE", m_program.File("browser.txt").GetString()}}));
    }
    // The end request answered, then the program gone.
    void ExpectEndedOverThePipe()
    {
        EXPECT_EQ(trayctl::SendDisconnect(kWait), std::string("ACK", 4));
        EXPECT_TRUE(m_program.WaitForExit(kWait)) << "still running";
    }
    std::string Opened() const { return testsupport::ReadFileText(m_program.File("browser.txt")); }

    traytest::LoopbackHttpServer m_server;
    trayapp::RecorderAsBrowser m_browser{"HalvaneStormBrowser"};
    TrayProgram m_program;
};

TEST_F(TrayStorm, EveryArrivalIsMatchedAndThePhoneLeftIsRead)
{
    TrayProgram& p = m_program;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !Opened().empty(); }, kPlugMs + kCycles * kCycleMs + 2 * kWait))
        << p.Log();
    EXPECT_NE(Opened().find(m_server.Url("/page")), std::string::npos) << Opened();
    const std::string log = p.Log();
    // The dialog saw every plug; each phone the library announced was forgotten again (removed, or gone
    // before its interface came), but the last, which is current.
    EXPECT_EQ(Count(log, kStormPlugSeen), kCycles) << log;
    const int arrivals = Count(log, "OnDevicePreConnect - Start process device[id = ");
    const int removals =
        Count(log, "], hide icon, clean data") + Count(log, "CKvqServiceDlg::OnDevicePreDisconnect[id = ");
    EXPECT_GT(arrivals, 1);
    EXPECT_EQ(arrivals, removals + 1) << log;
    EXPECT_EQ(Count(log, "Finish Phone data collection"), 1) << log;
    // The storm phone's protocol is AT and it has no AT interface: none of its announcements, even one
    // handled after its id went to the last phone, takes the test-command road.
    EXPECT_EQ(Count(log, "Use TC interface"), 0) << log;
    ExpectEndedOverThePipe();
}

TEST_F(TrayStorm, EndRequestOvertakesTheStorm)
{
    TrayProgram& p = m_program;
    // A quarter into the storm, by the plugs the dialog has seen.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(p.Log(), kStormPlugSeen) >= kCycles / 4; },
                                       kPlugMs + kCycles * kCycleMs + kWait))
        << p.Log();
    ExpectEndedOverThePipe();
    // It ended without working through the rest of the storm.
    EXPECT_LT(Count(p.Log(), kStormPlugSeen), kCycles) << p.Log();
    EXPECT_TRUE(Opened().empty());
}

}  // namespace
