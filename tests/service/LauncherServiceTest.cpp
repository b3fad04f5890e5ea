// The launcher service end to end under Wine's service control manager: both editions installed from
// a folder with a blank in its path, the watchdog starting the fake tray program in the user's
// session and again when it ends, the stop's pipe exchange in every tray mode, and the command line's
// options with their exit codes.
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace launchertest;

constexpr DWORD kRunMs = 30000;    // one run of the service program
constexpr DWORD kStartMs = 15000;  // until the watchdog's tray program is up
// The stop's whole pipe exchange (HalvaneLauncher.ini): short where the tray program never answers,
// the default where it must answer on a loaded machine.
constexpr DWORD kPipeMs = 2000;
constexpr DWORD kAnsweredPipeMs = 5000;
// From the stop control to STOPPED at worst: the pipe exchange, the WM_QUIT wait, the watchdog's end.
constexpr DWORD kStopBoundMs = kPipeMs + 4000;
constexpr DWORD kAnsweredStopBoundMs = kAnsweredPipeMs + 4000;

struct Edition {
    const char* variable;
    const wchar_t* file;
};
const Edition kXp{"HALVANE_LAUNCHER_EXE", L"HalvaneLauncher.exe"};
const Edition k2k{"HALVANE_LAUNCHER2K_EXE", L"HalvaneLauncher2k.exe"};

class LauncherServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemoveServiceForTest();
        Prepare(kXp, "normal");
    }
    void TearDown() override { RemoveServiceForTest(); }

    void Prepare(const Edition& edition, const char* trayMode, DWORD pipeMs = kPipeMs)
    {
        m_launcher = folder.File(edition.file);
        ASSERT_TRUE(folder.Put(BuiltProgram(edition.variable), edition.file));
        ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), L"Halvane.exe"));
        ASSERT_TRUE(folder.Write(L"HalvaneLauncher.ini", ShortLauncherTiming(pipeMs)));
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni(trayMode)));
    }

    RunResult Launcher(const wchar_t* option) { return RunProgram(m_launcher, option, kRunMs); }

    // Installs and waits until the watchdog's tray program serves (or, busy, holds) its pipe.
    DWORD InstallAndWaitForTray(const char* readyEvent = "pipe-ready")
    {
        RunResult installed = Launcher(L"-i");
        EXPECT_TRUE(installed.ended);
        EXPECT_EQ(0u, installed.exitCode);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
        return WaitForTrayEvent(folder.Path(), readyEvent, kStartMs);
    }

    // -k, then the time until the control manager reports STOPPED.
    DWORD StopAndTime()
    {
        ULONGLONG start = GetTickCount64();
        RunResult stopped = Launcher(L"-k");
        EXPECT_EQ(0u, stopped.exitCode);
        EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, kAnsweredStopBoundMs + 10000));
        return static_cast<DWORD>(GetTickCount64() - start);
    }

    ProgramFolder folder{L"svc"};
    std::wstring m_launcher;
};

class LauncherEditionTest : public LauncherServiceTest, public ::testing::WithParamInterface<Edition> {};

// The main road of each edition: registered as the control manager must have it, the tray program
// started in the user's session from the service's folder, started again when it ends, and asked to
// close over its pipe when the service stops.
TEST_P(LauncherEditionTest, InstallsKeepsTheTrayRunningAndClosesItOnStop)
{
    Prepare(GetParam(), "normal", kAnsweredPipeMs);
    // The Windows 2000 edition starts the tray program as the user of the console's explorer; Wine's
    // own desktop process comes and goes, so the test brings one of its own.
    ProgramFolder shell(L"shell");
    UniqueHandle explorer;
    if (GetParam().file == k2k.file) {
        ASSERT_TRUE(shell.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), L"explorer.exe"));
        ASSERT_TRUE(shell.Write(L"FakeTray.ini", FakeTrayIni("idle")));
        explorer = StartProgram(shell.File(L"explorer.exe"));
        ASSERT_NE(0u, WaitForTrayEvent(shell.Path(), "start", kStartMs));
    }
    DWORD first = InstallAndWaitForTray();
    ASSERT_NE(0u, first);

    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfiguration(config));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS), config.type);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config.startType);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ERROR_NORMAL), config.errorControl);
    EXPECT_EQ(L"\"" + m_launcher + L"\"", config.binaryPath);
    EXPECT_EQ(std::vector<std::wstring>{L"lanmanworkstation"}, config.dependencies);
    EXPECT_TRUE(config.account.empty() || config.account == L"LocalSystem");
    EXPECT_EQ(folder.File(L"Halvane.exe"), ProcessPath(first));

    // The tray program ends: the watchdog starts it again.
    {
        UniqueHandle tray(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first));
        ASSERT_TRUE(tray);
        TerminateProcess(tray.get(), 1);
        WaitForSingleObject(tray.get(), 5000);
    }
    DWORD second = WaitForTrayEvent(folder.Path(), "pipe-ready", kStartMs, {first});
    ASSERT_NE(0u, second);

    EXPECT_LT(StopAndTime(), kAnsweredStopBoundMs + 8000);  // with room for a loaded machine's scheduling
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "received DISCONNECT", second));
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "replied ACK", second));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(second); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Editions, LauncherEditionTest, ::testing::Values(kXp, k2k),
                         [](const auto& info) { return info.param.file == kXp.file ? "XP" : "Windows2000"; });

struct StopCase {
    const char* mode;
    const char* readyEvent;
    bool getsRequest;  // "DISCONNECT" reaches the tray program
};

class LauncherStopTest : public LauncherServiceTest, public ::testing::WithParamInterface<StopCase> {};

// A tray program that cannot or will not answer neither hangs the stop nor outlives it: the stop is
// reported pending with a wait hint, ends within its bound, and WM_QUIT closes the tray program.
TEST_P(LauncherStopTest, StopIsBoundedAndEndsTheTrayProgram)
{
    const StopCase& c = GetParam();
    Prepare(kXp, c.mode);
    DWORD tray = InstallAndWaitForTray(c.readyEvent);
    ASSERT_NE(0u, tray);

    ULONGLONG start = GetTickCount64();
    ASSERT_EQ(0u, Launcher(L"-k").exitCode);
    DWORD hint = 0;
    DWORD state = ServiceState(&hint);
    if (state == SERVICE_STOP_PENDING)
        EXPECT_GT(hint, 0u);
    else
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), state);
    EXPECT_TRUE(WaitForServiceState(SERVICE_STOPPED, kStopBoundMs + 10000));
    // The stop's own bounds, with room for a loaded machine's scheduling; an unbounded step would run
    // past the wait above instead.
    EXPECT_LT(GetTickCount64() - start, kStopBoundMs + 8000);

    EXPECT_EQ(c.getsRequest, HasTrayEvent(folder.Path(), "received DISCONNECT", tray));
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "WM_QUIT", tray));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(tray); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(TrayModes, LauncherStopTest,
                         ::testing::Values(StopCase{"busy", "pipe-busy", false}, StopCase{"noack", "pipe-ready", true},
                                           StopCase{"nopipe", "start", false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The stop comes while the tray program the watchdog has just started is still starting, with neither
// its pipe nor its message queue yet: the stop reaches it once it has either (the pipe is tried again
// while the program runs, WM_QUIT posted again while it has no queue). A start-up that outlasts the
// stop's bound leaves the stop within it all the same.
TEST_F(LauncherServiceTest, StopReachesATrayProgramStillStarting)
{
    const struct {
        DWORD startupMs;
        bool reached;
    } cases[] = {{2000, true}, {kAnsweredPipeMs + 30000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startupMs);
        Prepare(kXp, "normal", kAnsweredPipeMs);
        ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("normal", "StartupMs=" + std::to_string(c.startupMs))));
        DeleteFileW(folder.File(L"FakeTray.log").c_str());
        const DWORD tray = InstallAndWaitForTray("start");
        ASSERT_NE(0u, tray);
        EXPECT_LT(StopAndTime(), kAnsweredStopBoundMs + 8000);  // with room for a loaded machine's scheduling
        EXPECT_EQ(c.reached, WaitUntil([&] { return !ProcessRuns(tray); }, 5000));
        EXPECT_EQ(c.reached, HasTrayEvent(folder.Path(), "WM_QUIT", tray) ||
                                 HasTrayEvent(folder.Path(), "received DISCONNECT", tray));
        RemoveServiceForTest();
        EndProcessesUnder(folder.Path());
    }
}

// A program of the tray program's name that runs from elsewhere (any user's, any program's) is not
// the service's tray program: once that one has ended, the watchdog starts it again all the same. So
// also when nobody else can open that program's file (another user's, in a folder that lets nobody
// else in: Wine shows one so once its file is deleted from the Unix side or its drive is gone).
TEST_F(LauncherServiceTest, ProgramOfTheTrayProgramsNameElsewhereLeavesTheWatchdogStartingIt)
{
    using Shut = Namesake::Shut;
    const struct {
        const char* what;
        Shut shut;
    } cases[] = {
        {"its file there", Shut::No}, {"its file deleted", Shut::FileDeleted}, {"its drive gone", Shut::DriveGone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder elsewhere(L"namesake");
        Namesake namesake(elsewhere.Path(), c.shut);
        ASSERT_TRUE(namesake.Ready());
        DeleteFileW(folder.File(L"FakeTray.log").c_str());
        const DWORD first = InstallAndWaitForTray();
        ASSERT_NE(0u, first);
        {
            UniqueHandle tray(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first));
            ASSERT_TRUE(tray && TerminateProcess(tray.get(), 1));
            ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(tray.get(), kStartMs));
        }
        EXPECT_NE(0u, WaitForTrayEvent(folder.Path(), "pipe-ready", kStartMs, {first}));
        EXPECT_TRUE(namesake.Runs());
        RemoveServiceForTest();
        EndProcessesUnder(folder.Path());
    }
}

// A tray program that the user started gets the pipe request only: the service's own start ended at
// once on the mutex, and its thread id is not posted to.
TEST_F(LauncherServiceTest, TrayStartedByTheUserGetsOnlyThePipeRequest)
{
    ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("noack")));
    DWORD user = 0;
    UniqueHandle tray = StartProgram(folder.File(L"Halvane.exe"), &user);
    ASSERT_TRUE(tray);
    ASSERT_NE(0u, WaitForTrayEvent(folder.Path(), "pipe-ready", kStartMs));

    ASSERT_EQ(0u, Launcher(L"-i").exitCode);
    ASSERT_NE(0u, WaitForTrayEvent(folder.Path(), "second-instance", kStartMs));
    StopAndTime();

    EXPECT_TRUE(HasTrayEvent(folder.Path(), "received DISCONNECT", user));
    EXPECT_FALSE(HasTrayEvent(folder.Path(), "WM_QUIT", user));
    EXPECT_TRUE(ProcessRuns(user));
}

// Whoever else serves the pipe's name is not the tray program of the service's folder: it is told
// nothing.
TEST_F(LauncherServiceTest, PipeServedByAnotherProgramIsNotAsked)
{
    ProgramFolder other(L"stranger");
    ASSERT_TRUE(other.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), L"Halvane.exe"));
    ASSERT_TRUE(other.Write(L"FakeTray.ini", FakeTrayIni("normal")));
    DWORD stranger = 0;
    UniqueHandle held = StartProgram(other.File(L"Halvane.exe"), &stranger);
    ASSERT_NE(0u, WaitForTrayEvent(other.Path(), "pipe-ready", kStartMs));

    ASSERT_EQ(0u, Launcher(L"-i").exitCode);
    ASSERT_NE(0u, WaitForTrayEvent(folder.Path(), "second-instance", kStartMs));
    StopAndTime();

    EXPECT_FALSE(HasTrayEvent(other.Path(), "received DISCONNECT"));
    EXPECT_TRUE(ProcessRuns(stranger));
}

// -ku returns once the service is gone, not merely marked for deletion: the name is free at once for
// the next installation, even when the stop takes the pipe exchange's whole time.
TEST_F(LauncherServiceTest, StopAndRemoveWaitsUntilTheServiceHasStopped)
{
    Prepare(kXp, "noack");
    ASSERT_NE(0u, InstallAndWaitForTray());
    RunResult removed = Launcher(L"-ku");
    EXPECT_EQ(0u, removed.exitCode);
    EXPECT_FALSE(ServiceExists());
    EXPECT_EQ(0u, Launcher(L"-i").exitCode);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
}

// Every option answers with the Win32 error of its failure; letters in either case.
TEST_F(LauncherServiceTest, OptionsExitWithTheirWin32Error)
{
    struct Step {
        const wchar_t* option;
        DWORD exitCode;
        DWORD stateAfter;  // 0: no service
    };
    const Step steps[] = {
        {L"-k", ERROR_SERVICE_DOES_NOT_EXIST, 0},
        {L"-u", ERROR_SERVICE_DOES_NOT_EXIST, 0},
        {L"-s", ERROR_SERVICE_DOES_NOT_EXIST, 0},
        {L"-r", ERROR_SERVICE_DOES_NOT_EXIST, 0},
        {L"-ku", ERROR_SERVICE_DOES_NOT_EXIST, 0},
        // Anything else runs as the service, and a program not started by the control manager
        // cannot connect to it.
        {L"-x", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 0},
        {L"-I", 0, SERVICE_RUNNING},
        {L"-i", ERROR_SERVICE_EXISTS, SERVICE_RUNNING},
        {L"-S", ERROR_SERVICE_ALREADY_RUNNING, SERVICE_RUNNING},
        {L"-r", 0, SERVICE_RUNNING},
        {L"-K", 0, SERVICE_STOPPED},
        {L"-k", ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
        {L"-s", 0, SERVICE_RUNNING},
        {L"-Ku", 0, 0},
        {L"-u", ERROR_SERVICE_DOES_NOT_EXIST, 0},
    };
    for (const Step& step : steps) {
        RunResult run = Launcher(step.option);
        std::string label(step.option, step.option + wcslen(step.option));
        EXPECT_TRUE(run.ended) << label;
        EXPECT_EQ(step.exitCode, run.exitCode) << label;
        if (step.stateAfter)
            EXPECT_TRUE(WaitForServiceState(step.stateAfter, kStopBoundMs + 5000)) << label;
        else
            EXPECT_FALSE(ServiceExists()) << label;
    }
}

// The registered path is the program's, quoted, whatever its file is called (a name without a
// three-letter extension once registered an empty path).
TEST_F(LauncherServiceTest, AnyProgramNameRegistersItsQuotedFullPath)
{
    const std::wstring renamed = folder.File(L"Halvane Launcher.program");
    ASSERT_TRUE(CopyFileW(m_launcher.c_str(), renamed.c_str(), FALSE));
    EXPECT_EQ(0u, RunProgram(renamed, L"-i", kRunMs).exitCode);
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfiguration(config));
    EXPECT_EQ(L"\"" + renamed + L"\"", config.binaryPath);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
}

// Pause would report PAUSED while the watchdog goes on starting the tray program: not accepted.
TEST_F(LauncherServiceTest, PauseIsNotAccepted)
{
    ASSERT_NE(0u, InstallAndWaitForTray());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL), SendServiceControl(SERVICE_CONTROL_PAUSE));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState());
}

}  // namespace
