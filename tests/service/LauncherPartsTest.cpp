// The launcher service's parts in this process: the pipe client against the fake tray program in each
// of its modes, the watchdog's test of a running tray program in each edition and Windows version,
// and the start in the user's session behind the session seam, where a Wine prefix cannot show the
// cases (nobody logged on, explorers of other sessions, starts that keep failing).
#include "platform/win/OsVersion.h"
#include "service/LauncherRuntime.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using namespace launcher;
using namespace launchertest;

constexpr DWORD kReadyMs = 10000;

// A fake tray program running from a scratch program folder as Halvane.exe.
struct RunningTray {
    RunningTray(const char* mode, const char* readyEvent, const std::string& extra = {})
    {
        EXPECT_TRUE(folder.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), L"Halvane.exe"));
        EXPECT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni(mode, extra)));
        process = StartProgram(folder.File(L"Halvane.exe"), &pid);
        EXPECT_TRUE(process);
        EXPECT_NE(0u, WaitForTrayEvent(folder.Path(), readyEvent, kReadyMs));
    }
    bool Ended(DWORD ms) const { return WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0; }

    ProgramFolder folder{L"tray"};
    UniqueHandle process;
    DWORD pid = 0;
};

LauncherTiming QuickTiming()
{
    LauncherTiming t;
    t.startDelayMs = 10;
    t.startAttempts = 4;
    t.endWaitMs = 50;
    t.pipeExchangeMs = 3000;  // room for a loaded machine where the tray program answers
    t.replyPauseMs = 100;
    return t;
}

struct PipeCase {
    const char* name;
    const char* mode;
    const char* readyEvent;
    std::string extra;
    bool stranger;  // the service's folder is another one
    DisconnectResult expected;
    bool trayGetsRequest;
    DWORD squatter = 0;  // instances of the name another program holds before the tray program starts
};

class PipeClientTest : public ::testing::TestWithParam<PipeCase> {};

// Every answer, or none, ends the exchange within its time; only our tray program is asked.
TEST_P(PipeClientTest, ExchangeEndsWithinItsTime)
{
    const PipeCase& c = GetParam();
    ProgramFolder scratch(L"squat");
    std::unique_ptr<PipeSquatter> squatter;
    if (c.squatter) {
        squatter = std::make_unique<PipeSquatter>(scratch.Root(), c.squatter);
        ASSERT_TRUE(squatter->WaitUntilHeld(kReadyMs));
    }
    RunningTray tray(c.mode, c.readyEvent, c.extra);
    LauncherContext ctx(LauncherEdition::XP, QuickTiming(), platform::SystemUserSession());
    ctx.trayProgramPath =
        c.stranger ? tray.folder.Root() + L"\\Elsewhere\\Halvane.exe" : tray.folder.File(L"Halvane.exe");

    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(c.expected, NotifyTrayProgramDisconnect(ctx, start + ctx.timing.pipeExchangeMs));
    EXPECT_LT(GetTickCount64() - start, ctx.timing.pipeExchangeMs + 1000ull);
    EXPECT_EQ(c.trayGetsRequest, HasTrayEvent(tray.folder.Path(), "received DISCONNECT"));
    if (c.expected == DisconnectResult::Acknowledged) {
        EXPECT_TRUE(tray.Ended(5000));
    }
    if (squatter) {
        EXPECT_EQ(0u, squatter->MessagesReceived()) << "the other program was told something";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PipeClientTest,
    ::testing::Values(
        PipeCase{"Ack", "normal", "pipe-ready", "", false, DisconnectResult::Acknowledged, true},
        PipeCase{"AckInLowerCase", "normal", "pipe-ready", "Reply=ack\r\n", false, DisconnectResult::Acknowledged,
                 true},
        // "AC" agrees with "ACK" over the bytes received, and is still no answer.
        PipeCase{"ShortReply", "normal", "pipe-ready", "Reply=AC\r\n", false, DisconnectResult::NoAnswer, true},
        PipeCase{"NoAck", "noack", "pipe-ready", "", false, DisconnectResult::NoAnswer, true},
        PipeCase{"Busy", "busy", "pipe-busy", "", false, DisconnectResult::Busy, false},
        PipeCase{"NoPipe", "nopipe", "start", "", false, DisconnectResult::NoServer, false},
        PipeCase{"Stranger", "normal", "pipe-ready", "", true, DisconnectResult::NotOurTray, false},
        // The other program's instances are held while the name's next ones are tried.
        PipeCase{"SharedNameTakenFirst", "normal", "pipe-ready", "", false, DisconnectResult::Acknowledged, true, 4},
        // Its only instance: the tray program has none, which is tried until the time is up.
        PipeCase{"OnlyInstanceTakenFirst", "normal", "start", "", false, DisconnectResult::NotOurTray, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunningCase {
    const char* name;
    LauncherEdition edition;
    DWORD major, minor;
};

class TrayRunningTest : public ::testing::TestWithParam<RunningCase> {
protected:
    void SetUp() override { platform::SetOsVersionOverride(GetParam().major, GetParam().minor); }
    void TearDown() override { platform::SetOsVersionOverride(0, 0); }
};

// Each edition's test sees the tray program while it runs and not once it has ended, and leaves
// nothing behind that would stop the next tray program from starting.
TEST_P(TrayRunningTest, SeesTheTrayProgramOnlyWhileItRuns)
{
    LauncherContext ctx(GetParam().edition, QuickTiming(), platform::SystemUserSession());
    {
        RunningTray tray("nopipe", "start");
        ctx.trayProgramPath = tray.folder.File(L"Halvane.exe");
        EXPECT_TRUE(IsTrayProgramRunning(ctx));
        TerminateProcess(tray.process.get(), 1);
        ASSERT_TRUE(tray.Ended(5000));
        EXPECT_FALSE(IsTrayProgramRunning(ctx));
    }
    RunningTray next("normal", "pipe-ready");
    EXPECT_FALSE(HasTrayEvent(next.folder.Path(), "second-instance"));
}

INSTANTIATE_TEST_SUITE_P(Editions, TrayRunningTest,
                         ::testing::Values(RunningCase{"Windows2000", LauncherEdition::Windows2000, 5, 0},
                                           RunningCase{"XPByMutex", LauncherEdition::XP, 5, 1},
                                           RunningCase{"XPOnVistaByProcessList", LauncherEdition::XP, 6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session seam with the machine's users as a test wants them; tokens are this process's own.
class FakeSession : public platform::UserSessionApi {
public:
    DWORD console = 1;
    bool userLoggedOn = true;
    bool userenv = true;
    std::vector<platform::ProcessEntry> processes;
    std::map<DWORD, DWORD> sessionOf;
    DWORD failingCreates = 1000;  // creations that fail before one succeeds
    std::wstring program;         // what a successful creation starts
    std::function<void(DWORD)> onCreate;

    std::vector<DWORD> tokensOpened;
    DWORD creates = 0, environmentsBuilt = 0, environmentsDestroyed = 0, reverts = 0;

    DWORD WTSGetActiveConsoleSessionId() override { return console; }
    bool WTSQueryUserToken(DWORD session, UniqueHandle& token) override
    {
        if (!userLoggedOn || session != console) {
            SetLastError(ERROR_NO_TOKEN);
            return false;
        }
        return OwnToken(token);
    }
    std::vector<platform::ProcessEntry> ListProcesses() override { return processes; }
    bool ProcessIdToSessionId(DWORD pid, DWORD& session) override
    {
        auto it = sessionOf.find(pid);
        if (it == sessionOf.end()) return false;
        session = it->second;
        return true;
    }
    bool OpenProcessToken(DWORD pid, UniqueHandle& token) override
    {
        tokensOpened.push_back(pid);
        return OwnToken(token);
    }
    bool ImpersonateSelf() override { return true; }
    bool ImpersonateLoggedOnUser(HANDLE) override { return true; }
    bool RevertToSelf() override { return ++reverts > 0; }
    bool LoadUserenv() override { return userenv; }
    bool CreateEnvironmentBlock(void** environment, HANDLE) override
    {
        ++environmentsBuilt;
        *environment = &m_block;
        return true;
    }
    void DestroyEnvironmentBlock(void* environment) override { environmentsDestroyed += environment != nullptr; }
    bool CreateProcessAsUserW(HANDLE, const std::wstring&, DWORD, void*, STARTUPINFOW& startup,
                              PROCESS_INFORMATION& started) override
    {
        ++creates;
        if (onCreate) onCreate(creates);
        if (creates <= failingCreates) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &started) != FALSE;
    }

private:
    static bool OwnToken(UniqueHandle& token)
    {
        return ::OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, token.put()) != FALSE;
    }
    int m_block = 0;
};

struct NoUserCase {
    const char* name;
    LauncherEdition edition;
    std::function<void(FakeSession&)> arrange;
};

class NoUserTest : public ::testing::TestWithParam<NoUserCase> {};

// Without a user at the console there is no token: nothing is started and no start delay is waited;
// the watchdog tries again on its next pass.
TEST_P(NoUserTest, StartsNothingAndDoesNotWait)
{
    FakeSession session;
    GetParam().arrange(session);
    LauncherTiming timing = QuickTiming();
    timing.startDelayMs = 3000;
    LauncherContext ctx(GetParam().edition, timing, session);
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(StartProcess(ctx, 0));
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_EQ(0u, session.creates);
    EXPECT_FALSE(ctx.HasStartedProcess());
}

INSTANTIATE_TEST_SUITE_P(Editions, NoUserTest,
                         ::testing::Values(NoUserCase{"XPNobodyLoggedOn", LauncherEdition::XP,
                                                      [](FakeSession& s) { s.userLoggedOn = false; }},
                                           NoUserCase{"XPNoConsoleSession", LauncherEdition::XP,
                                                      [](FakeSession& s) { s.console = 0xFFFFFFFF; }},
                                           NoUserCase{"Windows2000NoExplorer", LauncherEdition::Windows2000,
                                                      [](FakeSession& s) {
                                                          s.processes = {{8, L"services.exe"}};
                                                          s.sessionOf = {{8, 1}};
                                                      }},
                                           NoUserCase{"Windows2000ExplorerOfAnotherSession",
                                                      LauncherEdition::Windows2000,
                                                      [](FakeSession& s) {
                                                          s.processes = {{20, L"explorer.exe"}};
                                                          s.sessionOf = {{20, 2}};
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Of several explorers the Windows 2000 edition takes the console session's, whatever its case.
TEST(StartProcessTest, Windows2000EditionTakesTheConsoleSessionsExplorer)
{
    FakeSession session;
    session.processes = {{10, L"svchost.exe"}, {20, L"explorer.exe"}, {30, L"EXPLORER.EXE"}, {40, L"explorer.exe"}};
    session.sessionOf = {{10, 1}, {20, 2}, {30, 1}, {40, 1}};
    LauncherContext ctx(LauncherEdition::Windows2000, QuickTiming(), session);
    EXPECT_TRUE(StartProcess(ctx, 0));
    EXPECT_EQ(std::vector<DWORD>{30}, session.tokensOpened);
}

struct FailingStartCase {
    const char* name;
    LauncherEdition edition;
    DWORD environmentsPerStart;  // of four failed attempts
};

class FailingStartTest : public ::testing::TestWithParam<FailingStartCase> {};

// A creation that keeps failing is tried a bounded number of times per pass; the editions build the
// user's environment once (Windows 2000) or for every attempt (XP), and free every block they built.
TEST_P(FailingStartTest, AttemptsAreBoundedAndEnvironmentsFreed)
{
    FakeSession session;
    LauncherContext ctx(GetParam().edition, QuickTiming(), session);
    session.processes = {{30, L"explorer.exe"}};
    session.sessionOf = {{30, 1}};
    EXPECT_TRUE(StartProcess(ctx, 0));
    EXPECT_EQ(ctx.timing.startAttempts, session.creates);
    EXPECT_EQ(GetParam().environmentsPerStart, session.environmentsBuilt);
    EXPECT_EQ(session.environmentsBuilt, session.environmentsDestroyed);
    EXPECT_GE(session.reverts, 1u);
    EXPECT_FALSE(ctx.HasStartedProcess());
}

INSTANTIATE_TEST_SUITE_P(Editions, FailingStartTest,
                         ::testing::Values(FailingStartCase{"Windows2000", LauncherEdition::Windows2000, 1},
                                           FailingStartCase{"XP", LauncherEdition::XP, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop during the attempts ends them: the service's stop is not held up by a start that fails.
TEST(StartProcessTest, StopEndsTheAttempts)
{
    FakeSession session;
    LauncherTiming timing = QuickTiming();
    timing.startAttempts = 1000;
    timing.startDelayMs = 20;
    LauncherContext ctx(LauncherEdition::XP, timing, session);
    session.onCreate = [&ctx](DWORD n) {
        if (n == 2) ctx.RequestStop();
    };
    EXPECT_TRUE(StartProcess(ctx, 0));
    EXPECT_EQ(2u, session.creates);
}

// Without the environment calls of "Userenv.dll" nothing is started.
TEST(StartProcessTest, NoUserenvStartsNothing)
{
    FakeSession session;
    session.userenv = false;
    LauncherContext ctx(LauncherEdition::XP, QuickTiming(), session);
    EXPECT_TRUE(StartProcess(ctx, 0));
    EXPECT_EQ(0u, session.creates);
}

// The started tray program is told to quit while it runs, and never once it has ended.
TEST(StartProcessTest, StartedTrayProgramGetsWmQuitOnlyWhileItRuns)
{
    ProgramFolder folder(L"started");
    ASSERT_TRUE(folder.Put(BuiltProgram("HALVANE_FAKETRAY_EXE"), L"Halvane.exe"));
    ASSERT_TRUE(folder.Write(L"FakeTray.ini", FakeTrayIni("nopipe")));
    FakeSession session;
    session.failingCreates = 1;
    session.program = folder.File(L"Halvane.exe");
    LauncherContext ctx(LauncherEdition::XP, QuickTiming(), session);

    EXPECT_FALSE(EndProcess(ctx, 0, GetTickCount64()));  // nothing started yet
    ASSERT_TRUE(StartProcess(ctx, 0));
    EXPECT_EQ(2u, session.creates);
    ASSERT_TRUE(ctx.HasStartedProcess());
    DWORD pid = ctx.StartedProcessId();
    ASSERT_NE(0u, WaitForTrayEvent(folder.Path(), "start", kReadyMs));

    EXPECT_TRUE(EndProcess(ctx, 0, GetTickCount64()));
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pid); }, 5000));
    EXPECT_TRUE(HasTrayEvent(folder.Path(), "WM_QUIT", pid));
    EXPECT_FALSE(EndProcess(ctx, 0, GetTickCount64()));
}

}  // namespace
