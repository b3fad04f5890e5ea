// The launcher service with the real tray program under Wine's control manager: the watchdog starts
// Halvane.exe from the service's folder in the user's session, and the service's stop ends it over
// its pipe ("DISCONNECT" answered "ACK").
#include "platform/win/ProcessList.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace launchertest;

constexpr DWORD kRunMs = 30000;    // one run of the service program
constexpr DWORD kStartMs = 60000;  // until the real program serves its pipe on a loaded machine
// The stop's whole pipe exchange: long, so a stop that missed the answer would be seen waiting it out.
constexpr DWORD kPipeMs = 20000;
constexpr DWORD kEndMs = 20000;  // for the tray program to end once it has answered

// The running process of this program file, 0 when none runs.
DWORD FindRunningProgram(const std::wstring& path)
{
    for (DWORD pid : platform::EnumerateProcessIds())
        if (platform::SamePath(platform::ProcessImagePath(pid), path)) return pid;
    return 0;
}

class LauncherTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveServiceForTest();
        const std::wstring trayBuild = BuiltProgram("HALVANE_TRAY_DIR");
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_LAUNCHER_EXE"), L"HalvaneLauncher.exe"));
        ASSERT_TRUE(folder.Put(trayBuild + L"\\Halvane.exe", L"Halvane.exe"));
        ASSERT_TRUE(folder.Put(trayBuild + L"\\QTK.ini", L"QTK.ini"));
        // A routing table in place whose version file nobody serves: the program downloads nothing.
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_ROUTING_TABLE"), L"RoutingTable.xml"));
        ASSERT_TRUE(folder.Write(L"Halvane.ini",
                                 "[General Option]\r\nLogLevel=2\r\nFirstTimeStartup=0\r\n"
                                 "[Update]\r\nConnectionTestUrl=http://127.0.0.1:9/RtVersion.ini\r\n"));
        ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming(kPipeMs)));
    }
    // Before the folder goes: a service left running would start the program again.
    void TearDown() override { RemoveServiceForTest(); }

    std::string TrayLog() const { return ReadWholeFile(folder.File(L"HalvaneLog.txt")); }
    bool TrayLogHas(const char* line) const { return TrayLog().find(line) != std::string::npos; }

    ProgramFolder folder{L"svctray"};
};

TEST_F(LauncherTrayTest, WatchdogStartsTheTrayProgramAndTheStopEndsItOverItsPipe)
{
    const std::wstring launcher = folder.File(L"HalvaneLauncher.exe");
    RunResult installed = RunProgram(launcher, L"-i", kRunMs);
    ASSERT_TRUE(installed.ended);
    ASSERT_EQ(0u, installed.exitCode);
    ASSERT_TRUE(WaitUntil([&] { return TrayLogHas("Block on the ConnectNamedPipe"); }, kStartMs)) << TrayLog();
    const DWORD tray = FindRunningProgram(folder.File(L"Halvane.exe"));
    ASSERT_NE(0u, tray);

    const ULONGLONG start = GetTickCount64();
    RunResult stopped = RunProgram(launcher, L"-k", kRunMs);
    EXPECT_TRUE(stopped.ended);
    EXPECT_EQ(0u, stopped.exitCode);
    EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, kPipeMs + 10000));
    EXPECT_LT(GetTickCount64() - start, kPipeMs);

    // The request reached the program and its "ACK" was written before it ended.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, kEndMs));
    EXPECT_TRUE(TrayLogHas("DISCONNECT WAS GET ")) << TrayLog();
    EXPECT_TRUE(TrayLogHas("EndDialog is called ")) << TrayLog();
    EXPECT_FALSE(TrayLogHas("DISCONNECT GET ERROR")) << TrayLog();
    EXPECT_EQ(0u, FindRunningProgram(folder.File(L"Halvane.exe")));
}

// Another program holds the pipe's name as its only instance, and the tray program was started by hand,
// not by the service: it cannot make its pipe, and the stop ends it with WM_QUIT, which the program
// answers as it answers the service's own.
TEST_F(LauncherTrayTest, StopEndsATrayProgramStartedByHandWhosePipeNameAnotherProgramHolds)
{
    ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming(3000)));
    PipeSquatter squatter(folder.Root(), 1);
    ASSERT_TRUE(squatter.WaitUntilHeld(kStartMs));
    DWORD byHand = 0;
    UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &byHand);
    ASSERT_TRUE(tray);
    ASSERT_TRUE(WaitUntil([&] { return TrayLogHas("CreateNamedPipe failed"); }, kStartMs)) << TrayLog();
    const std::wstring launcher = folder.File(L"HalvaneLauncher.exe");
    ASSERT_EQ(0u, RunProgram(launcher, L"-i", kRunMs).exitCode);

    EXPECT_EQ(0u, RunProgram(launcher, L"-k", kRunMs).exitCode);
    EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, kPipeMs + 10000));
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(tray.get(), kEndMs)) << TrayLog();
    EXPECT_FALSE(TrayLogHas("DISCONNECT WAS GET ")) << TrayLog();
    EXPECT_TRUE(squatter.Runs());
    EXPECT_EQ(0u, squatter.MessagesReceived());
}

}  // namespace
