// Collections of the real Halvane.exe that end without a landing page: an exception inside the library's
// read, the phone removed while a read waits, the end over the pipe while a read hangs or while the
// connection test waits, no network, and one of the maker's programs running when the phone comes.
#include "tests/trayphone/TrayPhoneFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace trayphone;
using trayapp::RoutingTable;

// A phone whose communication interface, on the maker's driver, throws out of every read inside the
// library: the AT mode request fails with the library's general failure, the program goes on (no end
// after a captured exception) and ends over its pipe, cleanly.
TEST_F(TrayPhone, AnExceptionInsideTheLibrarysReadLeavesTheProgramRunning)
{
    TrayProgram p;
    // No update check: the silent server's one request is the connection test's.
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")),
            "<ENABLE_DRIVER_CHECK>0</ENABLE_DRIVER_CHECK><ENABLE_AP_CHECK>2</ENABLE_AP_CHECK>");
    p.WriteIni("LaunchFlag=1\r\n", "[Cmd_Protocol]\r\npid_4a20=AT\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n");
    p.WriteScenario(
        "[controller ehci0]\nports = 4\n[device phone]\nvid = 3c1e\npid = 4a20\nserial = EX0001\n"
        "product = Corvalin Phone\nconfiguration = Corvalin Config\n[interface phone.0]\nclass = ff\n"
        "subclass = ff\nprotocol = ff\nstring = Corvalin Communication Interface\n"
        "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
        "set.read = throw\n[events]\n" +
        std::to_string(kPlugMs) + " = plug phone ehci0:1\n");
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForLog("[PHONE INFO] AT+MODE=2 failed", kWait + kPlugMs)) << p.Log() << p.CoreLog();
    EXPECT_NE(p.CoreLog().find("QTKReadDataEx - Exception caught: simulated interface fault"), std::string::npos)
        << p.CoreLog();
    EXPECT_EQ(p.Log().find("Exception was captured"), std::string::npos) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    EXPECT_EQ(p.ExitCode(), 0u);
}

// The phone goes while its reads wait, and only then: an AT phone once its first command (the phone
// object's mode request) is under way, whether it then waits on the port, in the library's probe of the
// modem or in the exchange's pause of ten minutes; a test-command phone while the answer to its software
// version is ten minutes away. The removal ends the wait; the check before the next read ends the reads
// with its line, and nothing is opened.
TEST_F(TrayPhone, RemovalDuringTheReadsEndsThemAndOpensNothing)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    const struct {
        const char* name;
        std::string phone;
        const char* readWaitMs;
        const char* moreSections;
        bool inCoreLog;        // where the reads show that they are under way
        const char* underway;  // logged once the phone object waits on the phone
        const char* removed;
    } cases[] = {
        {"an AT phone during the mode request", BenchPhone(com, "4a22"), "600000", "", true, kPhoneObjectAsks,
         "Current Device is removed and so exit phone data collection thread when getting IMEI/ESN"},
        {"a test-command phone during its software version", TestCommandPhone(true), "0",
         "[Cmd_Protocol]\r\npid_4a02=TC\r\n", false, "SendTC command: VERSION",
         "Current Device is removed and so exit phone data collection thread when getting PID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")), "", c.readWaitMs, c.moreSections);
        p.WriteScenario(c.phone + UnplugAtGate(p.File("gone.txt")));
        ASSERT_TRUE(p.Start(Environment(p)));
        ASSERT_TRUE(c.inCoreLog ? p.WaitForCoreLog(c.underway, kWait + kPlugMs)
                                : p.WaitForLog(c.underway, kWait + kPlugMs))
            << p.Log() << p.CoreLog();
        ASSERT_TRUE(testsupport::WriteFileText(p.File("gone.txt"), "go"));
        ASSERT_TRUE(p.WaitForLog(c.removed, kWait)) << p.Log();
        ASSERT_TRUE(p.WaitForLog("], hide icon, clean data", kWait)) << p.Log();
        // The collection has ended with its line: nothing can open after it.
        EXPECT_TRUE(Opened(p).empty());
        EXPECT_EQ(p.Log().find("Finish Phone data collection"), std::string::npos) << p.Log();
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// The launcher service's end while the phone object's first command waits on a phone that answers only
// after 25 s: the work stops at once, within the program's own bound for its workers and before the phone
// answers, and the program ends cleanly (no end without clean-up, no fault of a thread whose state was
// freed).
TEST_F(TrayPhone, EndWhileAReadHangsStopsTheReadAndEndsCleanly)
{
    const std::string com = Env("HALVANE_TEST_SLOW_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    // The installation's pauses: the end also meets them.
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")), "", "1000");
    p.WriteScenario(BenchPhone(com, "4a26"));
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForCoreLog(kPhoneObjectAsks, kWait + kPlugMs)) << p.Log() << p.CoreLog();
    EXPECT_EQ(trayctl::SendDisconnect(kWait), std::string("ACK", 4));
    ASSERT_TRUE(p.WaitForExit(kWait)) << p.Log();
    EXPECT_EQ(p.ExitCode(), 0u);
    const std::string log = p.Log();
    EXPECT_EQ(log.find("Phone work did not stop"), std::string::npos) << log;
    // The mode request ended without its answer, and the collection by its own check, before the library
    // was shut down.
    EXPECT_NE(log.find("AT+MODE=2 failed "), std::string::npos) << log;
    EXPECT_NE(log.find("Current Device is removed and so exit phone data collection thread when getting IMEI/ESN"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Finish Phone data collection"), std::string::npos) << log;
    EXPECT_TRUE(Opened(p).empty());
}

// The launcher service's end while the collection's connection test waits on a server that never
// answers: the stop ends the test at once, the collection ends with its line, and the program ends with
// its clean-up.
TEST_F(TrayPhone, EndWhileTheConnectionTestWaitsStopsItAndEndsCleanly)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    traytest::LoopbackHttpServer silent;
    ASSERT_TRUE(silent.Running());
    traytest::LoopbackHttpServer::Reply never{200, "[Routing Table]\r\nVersion=1\r\n"};
    never.holdBeforeMs = 600000;  // silent until the server stops at the test's end
    silent.Serve("/RtVersion.ini", never);
    TrayProgram p;
    // No update check: the silent server's one request is the connection test's.
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")),
            "<ENABLE_DRIVER_CHECK>0</ENABLE_DRIVER_CHECK><ENABLE_AP_CHECK>2</ENABLE_AP_CHECK>");
    p.WriteIni("LaunchFlag=1\r\n",
               "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=0\r\nHandshakeWaitMs=0\r\n"
               "[Update]\r\nConnectionTestUrl=" +
                   silent.Url("/RtVersion.ini") + "\r\n");
    p.WriteScenario(BenchPhone(com, "4a27"));
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return silent.Requests("/RtVersion.ini") == 1; }, kWait + kPlugMs))
        << p.Log();
    ASSERT_NE(p.Log().find("Start a new thread to collect phone data"), std::string::npos) << p.Log();
    EXPECT_EQ(trayctl::SendDisconnect(kWait), std::string("ACK", 4));
    ASSERT_TRUE(p.WaitForExit(kWait)) << p.Log();
    EXPECT_EQ(p.ExitCode(), 0u);
    const std::string log = p.Log();
    EXPECT_EQ(log.find("Phone work did not stop"), std::string::npos) << log;
    EXPECT_NE(log.find("Network is not avaiable, so exit phone data collection thread and release device handle"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Opened(p).empty());
}

TEST_F(TrayPhone, NoNetworkReleasesThePhoneAndOpensNothing)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")));
    // The version file's server is gone: the connection test fails.
    p.WriteIni("LaunchFlag=1\r\n", "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=0\r\nHandshakeWaitMs=0\r\n");
    p.WriteTable(RoutingTable("", LandingSection("*", "*", "*", "*", "", Landing("/page"))));
    p.WriteScenario(BenchPhone(com, "4a23"));
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForLog("Network is not avaiable, so exit phone data collection thread and release device handle",
                             kWait + kPlugMs))
        << p.Log();
    EXPECT_TRUE(OpenedByTheEnd(p).empty());
}

TEST_F(TrayPhone, MakersProgramRunningRefusesThePhone)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")));
    p.WriteScenario(BenchPhone(com, "4a25"));
    // One of the routing table's maker's programs, running for the whole test.
    trayapp::RunningProgram maker(p.File("Dlxm.exe"));
    ASSERT_TRUE(maker.Running());
    ASSERT_TRUE(p.Start(Environment(p)));
    EXPECT_TRUE(p.WaitForLog("Find Corva APP is running, Ignore device arrival[id = ", kWait + kPlugMs)) << p.Log();
    EXPECT_TRUE(OpenedByTheEnd(p).empty());
    EXPECT_EQ(p.Log().find("Start a new thread to collect phone data"), std::string::npos);
}
}  // namespace
