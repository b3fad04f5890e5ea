// Updates run one right after another over an installed launcher service: each update's stop comes
// while the tray program that the update before brought back is still starting, before it has a
// message queue or serves its pipe, and each update must find that program ended and answer 0.
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace launchertest;

constexpr DWORD kInstallerMs = 90000;
constexpr DWORD kTrayMs = 15000;
constexpr int kRounds = 6;
// The tray program's start-up before its message queue and pipe exist: longer than an update takes to
// reach its stop, shorter than the stop's pipe exchange.
constexpr DWORD kStartupMs = 1500;
constexpr DWORD kPipeMs = 5000;

class InstallerBackToBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveServiceForTest();
        for (const std::wstring at : {L"", L"update\\"}) {
            ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_LAUNCHER_EXE"), at + L"HalvaneLauncher.exe"));
            ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), at + L"Halvane.exe"));
        }
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_INSTALLER_EXE"), L"update\\HlvnInstall.exe"));
        ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming(kPipeMs)));
        ASSERT_TRUE(
            folder.Write(L"FakeTray.ini", FakeTrayIni("normal", "StartupMs=" + std::to_string(kStartupMs) + "\r\n")));
        ASSERT_TRUE(folder.Write(L"update\\HlvnInstall.ini",
                                 "[General]\r\nLogFlag=1\r\n[SERVICE_EXE]\r\nHalvaneLauncher.exe\r\n"
                                 "[APP_EXE]\r\nHalvane.exe\r\n[Timing]\r\nCheckIntervalMs=300\r\n"));
        ASSERT_EQ(0u, RunProgram(folder.File(L"HalvaneLauncher.exe"), L"-i", 30000).exitCode);
        m_firstTray = WaitForTrayEvent(folder.Path(), "pipe-ready", kTrayMs);
        ASSERT_NE(0u, m_firstTray);
    }

    void TearDown() override { RemoveServiceForTest(); }

    std::string Logs() const
    {
        return ReadWholeFile(folder.File(L"update\\InstallLog.txt")) + "\nFakeTray.log:\n" +
               ReadWholeFile(folder.File(L"FakeTray.log"));
    }

    ProgramFolder folder{L"b2b"};
    DWORD m_firstTray = 0;
};

// As soon as the service of one update has started its tray program, the next update runs; every tray
// program that a service started ends on that service's stop.
TEST_F(InstallerBackToBackTest, EachUpdateRightAfterTheLastFindsTheTrayProgramEnded)
{
    std::vector<DWORD> trays = {m_firstTray};
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        DeleteFileW(folder.File(L"update\\InstallLog.txt").c_str());
        RunResult run = RunProgram(folder.File(L"update\\HlvnInstall.exe"), L"", kInstallerMs);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(0u, run.exitCode) << Logs();
        const DWORD started = WaitForTrayEvent(folder.Path(), "start", kTrayMs, trays);
        ASSERT_NE(0u, started) << Logs();
        trays.push_back(started);
    }
    RemoveServiceForTest();
    for (DWORD tray : trays)
        EXPECT_TRUE(WaitUntil([&] { return HasTrayEvent(folder.Path(), "exit", tray); }, kTrayMs)) << tray << Logs();
}

}  // namespace
