// The real Halvane.exe from start to end: one hidden instance, its language, its timers read from
// Halvane.ini, the routing table and the clock, the pipe of the launcher service, and the network work
// that must not hold the tray.
#include "tests/tray/LoopbackHttpServer.h"
#include "service/LauncherTiming.h"
#include "tests/trayapp/TrayProgram.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using trayapp::Count;
using trayapp::LocalSeconds;
using trayapp::RoutingTable;
using trayapp::TrayProgram;

constexpr DWORD kWait = 10000;
const std::string kAck("ACK", 4);

std::string Seconds(LONGLONG value)
{
    return std::to_string(value);
}

TEST(TrayStart, HiddenWithItsIconAndEndedOverThePipe)
{
    TrayProgram p;
    ASSERT_TRUE(p.Start());
    EXPECT_FALSE(IsWindowVisible(p.Dialog()));
    EXPECT_NE(p.Trace().find("NIM_ADD id=129 flags=0x7 icon=system:information tip=\"Halvane\" result=1"),
              std::string::npos)
        << p.Trace();
    EXPECT_NE(p.Trace().find("NIM_MODIFY id=129 flags=0x4 tip=\"Halvane\\nStatus: Phone not connected\""),
              std::string::npos);
    EXPECT_NE(p.Trace().find("NIM_DELETE id=129 flags=0x2"), std::string::npos);  // hidden until a phone comes
    EXPECT_NE(p.Log().find("QTK normal Intitialize Passed."), std::string::npos) << p.Log();
    EXPECT_NE(p.Log().find("Block on the ConnectNamedPipe"), std::string::npos);

    EXPECT_EQ(p.EndOverPipe(), kAck);
    ASSERT_TRUE(p.WaitForExit(kWait));
    EXPECT_EQ(p.ExitCode(), 0u);
    EXPECT_NE(p.Log().find("DISCONNECT WAS GET "), std::string::npos);
    EXPECT_NE(p.Log().find("EndDialog is called "), std::string::npos);
}

TEST(TrayStart, SecondInstanceEndsAtOnceAndLeavesTheFirstAlone)
{
    TrayProgram p;
    ASSERT_TRUE(p.Start());
    // The first one's start-up may still be writing: the log only grows, and nothing in it starts again.
    ASSERT_TRUE(p.WaitForLog("[AUTO UPDATE] SetTimer to", kWait)) << p.Log();
    std::string log = p.Log();
    DWORD code = p.RunOther({{"HALVANE_TRAY_TRACE", p.File("second-trace.txt").GetString()}}, kWait);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(GetFileAttributesA(p.File("second-trace.txt")), INVALID_FILE_ATTRIBUTES);  // no icon, no window
    const std::string after = p.Log();
    EXPECT_EQ(after.substr(0, log.size()), log);
    EXPECT_EQ(Count(after, "[SRP] m_strAPVersion:"), 1) << after;
    EXPECT_EQ(Count(after, "QTKInitSetupParams"), 1) << after;
    EXPECT_TRUE(p.Running());
    EXPECT_EQ(p.EndOverPipe(), kAck);
}

TEST(TrayStart, LanguageDllChosenByTheUsersLanguage)
{
    const struct {
        const char* language;
        const char* removed;  // language file taken away first
        const char* tooltip;
    } cases[] = {
        {"0x0407", nullptr, "Halvane\\nStatus: Telefon nicht verbunden"},
        {"0x0407", "LangDe.dll", "Halvane\\nStatus: Phone not connected"},
        {"0x0409", nullptr, "Halvane\\nStatus: Phone not connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.removed ? " without its DLL" : ""));
        TrayProgram p;
        if (c.removed) p.RemoveLanguageFile(c.removed);
        ASSERT_TRUE(p.Start({{"HALVANE_USER_LANGUAGE", c.language}}));
        EXPECT_NE(p.Trace().find(std::string("flags=0x4 tip=\"") + c.tooltip + "\""), std::string::npos) << p.Trace();
        EXPECT_EQ(p.EndOverPipe(), kAck);
    }
}

TEST(TrayStart, PipeAnswersOnlyDisconnectInAnyCaseAndOutlivesBadClients)
{
    TrayProgram p;
    ASSERT_TRUE(p.Start());
    {
        trayctl::PipeClient gone;  // connects and goes without a word
        ASSERT_TRUE(gone.Connect(kWait));
    }
    ASSERT_TRUE(p.WaitForLog("ReadFile PIPE failed ", kWait));
    trayctl::PipeClient client;
    ASSERT_TRUE(client.Connect(kWait));  // the next client is served
    std::string reply;
    ASSERT_TRUE(client.Write(std::string("HELLO", 6)));
    EXPECT_FALSE(client.Read(reply, 500));
    ASSERT_TRUE(client.Write(std::string(3000, 'D')));  // longer than a message may be
    EXPECT_FALSE(client.Read(reply, 500));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(p.Log(), "DISCONNECT GET ERROR") == 2; }, kWait)) << p.Log();
    EXPECT_TRUE(p.Running());
    ASSERT_TRUE(client.Write("disconnect"));  // lower case, no NUL
    ASSERT_TRUE(client.Read(reply, kWait));
    EXPECT_EQ(reply, kAck);
    EXPECT_TRUE(p.WaitForExit(kWait));
    EXPECT_EQ(Count(p.Log(), "DISCONNECT WAS GET "), 1);
}

TEST(TrayStart, SilentPipeClientNeverKeepsTheServicesRequestOut)
{
    TrayProgram p;
    ASSERT_TRUE(p.Start());
    trayctl::PipeClient silent;  // connects, says nothing and stays
    ASSERT_TRUE(silent.Connect(kWait));
    // The launcher service gives the whole exchange, its wait for a free pipe included, this long.
    const DWORD limit = launcher::LauncherTiming{}.pipeExchangeMs;
    const ULONGLONG asked = GetTickCount64();
    EXPECT_EQ(trayctl::SendDisconnect(limit), kAck);
    EXPECT_LT(GetTickCount64() - asked, limit);
    EXPECT_TRUE(p.WaitForExit(kWait));
    EXPECT_EQ(p.ExitCode(), 0u);
    EXPECT_EQ(Count(p.Log(), "DISCONNECT WAS GET "), 1);
}

// Timers read Halvane.ini, the routing table and the clock seam: 14:00 on a Monday.
const LONGLONG kNow = LocalSeconds(2024, 5, 6, 14, 0);

TEST(TrayTimers, ArmedForTheRestOfTheirCyclesFromTheClock)
{
    TrayProgram p;
    p.WriteIni("RoutingTableLastUpdateTime=" + Seconds(kNow - 30 * 3600) +
               "\r\nLastUpdateTime=" + Seconds(kNow - 86400) + "\r\n");
    p.WriteTable(RoutingTable("<ROUTING_TABLE_CYCLE>2</ROUTING_TABLE_CYCLE><AUTO_UPDATE_CYCLE>3</AUTO_UPDATE_CYCLE>"));
    // A file any local user can put at C:\ changes no timer.
    const char* marker = "C:\\kzum2min.txt";
    ASSERT_TRUE(testsupport::WriteFileText(marker, ""));
    bool started = p.Start({{"HALVANE_CLOCK", Seconds(kNow)}});
    DeleteFileA(marker);
    ASSERT_TRUE(started);
    std::string trace = p.Trace();
    EXPECT_NE(trace.find("SetTimer id=2 period=64800000 stage=64800000"), std::string::npos) << trace;
    // Two days: armed a day at a time.
    EXPECT_NE(trace.find("SetTimer id=1 period=172800000 stage=86400000"), std::string::npos);
    EXPECT_NE(trace.find("SetTimer id=3 period=3600000 stage=3600000"), std::string::npos);
    EXPECT_EQ(p.Log().find("Downloading routing table"), std::string::npos);
    EXPECT_NE(p.Log().find("[DL ROUTING TABLE] SetTimer to 64800 sec"), std::string::npos) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), kAck);
}

TEST(TrayTimers, FirstStartReportsAndWaitsHalfAnHourForTheUpdateCheck)
{
    const struct {
        int status;
        const char* firstTimeAfter;
    } cases[] = {{200, "0"}, {404, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        traytest::LoopbackHttpServer server;
        server.Serve("/welcome/", {c.status, "thanks"});
        TrayProgram p;
        p.WriteIni("FirstTimeStartup=1\r\n");
        p.WriteTable(RoutingTable("<DEFAULT_URL>" + server.Url("/welcome") + "</DEFAULT_URL>"));
        ASSERT_TRUE(p.Start({{"HALVANE_CLOCK", Seconds(kNow)}}));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !server.Seen().empty(); }, kWait));
        std::string request = server.Seen().front();
        EXPECT_EQ(request.rfind("/welcome/?a1=&a2=&a3=&a4=&a5=&a6=&a7=&a8=&b1=&b2=&b3=", 0), 0u) << request;
        EXPECT_NE(request.find("&c1=1&c2=Microsoft%20Windows"), std::string::npos) << request;
        // The check value covers the whole address before it.
        size_t check = request.find("&c4=");
        ASSERT_NE(check, std::string::npos);
        std::string covered = "http://127.0.0.1:" + std::to_string(server.Port()) + request.substr(0, check);
        char expected[16];
        std::snprintf(expected, sizeof(expected), "%x",
                      static_cast<unsigned>(Crc32(reinterpret_cast<const BYTE*>(covered.data()), covered.size())));
        EXPECT_EQ(request.substr(check + 4), expected) << covered;
        // A refused report leaves the option as it was: its end is the status line the worker logs.
        if (c.status != 200) {
            ASSERT_TRUE(testsupport::PumpUntil(
                [&] { return p.Log().find("QueryInfoStatusCode status code = 404") != std::string::npos; }, kWait))
                << p.Log();
        }
        ASSERT_TRUE(testsupport::PumpUntil([&] { return p.Option("FirstTimeStartup") == c.firstTimeAfter; }, kWait));
        std::string log = p.Log();
        EXPECT_NE(log.find("First time to start up the Tidecall"), std::string::npos);
        EXPECT_NE(log.find("First time start up, don't run autoupdate now."), std::string::npos);
        EXPECT_NE(p.Trace().find("SetTimer id=1 period=1800000"), std::string::npos) << p.Trace();
        EXPECT_EQ(log.find("[AUTO UPDATE] SetTimer to"), std::string::npos);
        // No RoutingTableLastUpdateTime: the table is downloaded at once.
        EXPECT_NE(log.find("Downloading routing table"), std::string::npos);
        EXPECT_EQ(p.EndOverPipe(), kAck);
    }
}

TEST(TrayTimers, ChecksDisabledByTheTableAndARoutingTimerThatExpires)
{
    TrayProgram p;
    // A day's cycle of which two seconds are left.
    p.WriteIni("RoutingTableLastUpdateTime=" + Seconds(kNow - 86400 + 2) + "\r\nLastUpdateTime=0\r\n");
    p.WriteTable(RoutingTable("<ENABLE_DRIVER_CHECK>0</ENABLE_DRIVER_CHECK><ENABLE_AP_CHECK>2</ENABLE_AP_CHECK>"));
    ASSERT_TRUE(p.Start({{"HALVANE_CLOCK", Seconds(kNow)}}));
    EXPECT_NE(p.Trace().find("SetTimer id=2 period=2000 stage=2000"), std::string::npos) << p.Trace();
    EXPECT_EQ(p.Trace().find("SetTimer id=1 "), std::string::npos);
    EXPECT_NE(p.Log().find("[AUTO UPDATE] AutoUpdate disabled, not running"), std::string::npos);
    ASSERT_TRUE(p.WaitForLog("[DL ROUTING TABLE] Timer out", kWait)) << p.Log();
    ASSERT_TRUE(p.WaitForLog("Downloading routing table", kWait));
    EXPECT_EQ(p.Option("RoutingTableLastUpdateTime"), Seconds(kNow));
    EXPECT_NE(p.Trace().find("SetTimer id=2 period=86400000 stage=86400000"), std::string::npos) << p.Trace();
    EXPECT_EQ(p.EndOverPipe(), kAck);
}

TEST(TrayTimers, RunningMakerProgramPutsTheDownloadOff)
{
    TrayProgram p;
    trayapp::RunningProgram maker(p.File("Dlxm.exe"));
    ASSERT_TRUE(maker.Running());
    ASSERT_TRUE(p.Start());
    EXPECT_NE(p.Log().find("CKvqServiceDlg::CheckCorvaAppRunning(), find [Dlxm.exe]"), std::string::npos) << p.Log();
    EXPECT_EQ(p.Log().find("Downloading routing table"), std::string::npos);
    EXPECT_EQ(p.Option("NeedDownloadRoutingTable"), "1");
    EXPECT_EQ(p.EndOverPipe(), kAck);
}

// The routing table's version file is asked for and never answered while the test runs: the menu opens
// and the service's request is answered while that request still waits, and the program's end stops the
// download instead of waiting for the server (or leaving it to the process's end).
TEST(TrayTimers, SlowServerNeverHoldsTheTray)
{
    traytest::LoopbackHttpServer server;
    traytest::LoopbackHttpServer::Reply silent{200, "[Routing Table]\r\nVersion=1\r\n"};
    silent.holdBeforeMs = 600000;  // silent until the server stops at the test's end
    server.Serve("/RtVersion.ini", silent);
    TrayProgram p;
    p.WriteTable(RoutingTable("<ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION><ROUTING_TABLE_VERSION_URL>" +
                              server.Url("/RtVersion.ini") + "</ROUTING_TABLE_VERSION_URL>"));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return server.Requests("/RtVersion.ini") == 1; }, kWait));
    ASSERT_TRUE(trayctl::PostTrayCallback(p.TrayWindow(), WM_RBUTTONUP));
    ASSERT_TRUE(p.WaitForTrace("TrayMenu", kWait));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return trayctl::CloseMenu(p.Pid()); }, kWait));
    // The download still waits for its answer: the menu did not wait for it.
    EXPECT_EQ(server.Abandoned("/RtVersion.ini"), 0);
    EXPECT_EQ(trayctl::SendDisconnect(kWait), kAck);
    ASSERT_TRUE(p.WaitForExit(6 * kWait));
    EXPECT_NE(p.Log().find("[DL ROUTING TABLE] Download version file failed!"), std::string::npos) << p.Log();
}

}  // namespace
