// The main dialog's timer arithmetic and its staged window timers; the pipe server under a squatter,
// silent and crowding clients, a stop request and its one request.
#include "tests/tray/TrayTestEnv.h"
#include "tools/trayctl/TrayControl.h"
#include "tray/DialogTimers.h"
#include "tray/PipeServer.h"
#include "tray/TimerSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using traytest::TrayTestEnv;

// Delay calculations are checked as plain functions over tables, while the window timers and the
// pipe server run for real with limits set for the test. A pipe test sets its options first,
// starts a server on a name made from the process id and talks to it through client helpers. The
// outcome is read from the log file and from the ended counter, which the server's callback
// raises. The server works beside the test thread, so the effects of a request are waited for with
// PumpUntil.
constexpr LONGLONG kNow = 1714996800;  // any time will do
constexpr LONGLONG kDayMs = 86400000;

TEST(TimerSchedule, RestOfEachCycleInSixtyFourBits)
{
    // last is in seconds, cycle in days and the results in milliseconds; -1 means the check is due
    // already. Two days less 30 hours leave 18 hours, 64800000 ms. The two functions part only for
    // a last time in the future: the routing table is due at once, the update waits a full day.
    // The long cycle gives 8640000000000 ms, far beyond 32 bits.
    const struct {
        const char* name;
        LONGLONG last;
        int cycle;
        bool owed;
        LONGLONG routing;
        LONGLONG update;
    } cases[] = {
        {"cycle 2, 30 hours ago", kNow - 30 * 3600, 2, false, 64800000, 64800000},
        {"never (missing key)", -1, 1, false, -1, -1},
        {"cycle just over", kNow - 86401, 1, false, -1, -1},
        {"owed", kNow - 10, 1, true, -1, -1},
        {"in the future", kNow + 3600, 1, false, -1, kDayMs},
        {"cycle of 0 days counts as one", kNow - 10, 0, false, kDayMs - 10000, kDayMs - 10000},
        {"a table's long cycle", kNow, 100000, false, 100000 * kDayMs, 100000 * kDayMs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray::RoutingTableDelayMs(kNow, c.last, c.cycle, c.owed), c.routing) << c.name;
        EXPECT_EQ(tray::AutoUpdateDelayMs(kNow, c.last, c.cycle, c.owed), c.update) << c.name;
    }
    // All bits set stands for no stored time. Other values are widened without a sign; read as a
    // signed 32-bit number, 0xF0000000 would be negative.
    EXPECT_EQ(tray::StoredSeconds(0xFFFFFFFF), -1);
    EXPECT_EQ(tray::StoredSeconds(0xF0000000), 0xF0000000LL);  // after 2038 still a time
}

TEST(TimerSchedule, RegisteredPhonesCheckedDailyAtTheSameHour)
{
    // The third field is the day of the week, so this is Monday, 6 May, 14:00.
    SYSTEMTIME twoPm{2024, 5, 1, 6, 14, 0, 0, 0};
    // lastCheck is year, month, day and hour in ten digits. A check made today is repeated
    // tomorrow at its own hour: for 23 that is 23 - 14 + 24 = 33 hours, 118800000 ms. With another
    // day or no text the check is due now, and the next one follows 24 hours later.
    const struct {
        const char* lastCheck;
        bool checkNow;
        ULONGLONG delay;
    } cases[] = {
        {"2024050609", false, 68400000},  // 9 - 14 hours and a day: 09:00 tomorrow
        {"2024050614", false, 86400000},
        {"2024050623", false, 118800000},
        {"2024050509", true, 86400000},  // not today yet
        {"", true, 86400000},
    };
    for (const auto& c : cases) {
        tray::KzumSchedule s = tray::KzumCheckSchedule(c.lastCheck, twoPm);
        EXPECT_EQ(s.checkNow, c.checkNow) << c.lastCheck;
        EXPECT_EQ(s.delayMs, c.delay) << c.lastCheck;
    }
    // Same form as the lastCheck texts above, so a time written this way can be read back by
    // KzumCheckSchedule.
    EXPECT_EQ(tray::DateHourText(twoPm), "2024050614");
}

TEST(DialogTimers, LongPeriodsRunInStagesAndExpireOnlyAtTheirEnd)
{
    testsupport::RecordingWindow window;
    tray::DialogTimers timers;
    timers.SetWindow(window.Handle());
    timers.Arm(1, 5 * kDayMs);
    // The whole period is reported, not the stage that is running.
    EXPECT_EQ(timers.Period(1), 5ull * kDayMs);
    EXPECT_FALSE(timers.Expired(1));  // a stage of a day ended early: armed again for the rest
    EXPECT_TRUE(timers.IsArmed(1));
    timers.Arm(2, 30);
    // Well past the 30 ms period. No messages are pumped meanwhile, so Expired has to judge by the
    // time gone by.
    Sleep(80);
    EXPECT_TRUE(timers.Expired(2));
    EXPECT_TRUE(timers.IsArmed(2));  // fires again a period later until killed
    timers.Kill(2);
    // A WM_TIMER already queued survives KillTimer, so a killed timer must answer no, as must an
    // id that was not armed.
    EXPECT_FALSE(timers.Expired(2));
    EXPECT_FALSE(timers.Expired(7));
}

TEST(PipeServerRequest, OnlyDisconnectUpToItsFirstNul)
{
    // The explicit lengths keep NULs inside the strings: 11 is the word with its NUL, 15 adds four
    // bytes after it, which are ignored. The NUL may be missing, as the byte count ends the text
    // too. Case does not matter, but a longer word or a leading NUL is no request.
    const struct {
        std::string bytes;
        bool disconnect;
    } cases[] = {
        {std::string("DISCONNECT", 11), true},       {"DISCONNECT", true},   {"disconnect", true}, {"DisConnect", true},
        {std::string("DISCONNECT\0junk", 15), true}, {"DISCONNECTX", false}, {"HELLO", false},     {"", false},
        {std::string("\0DISCONNECT", 11), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray::IsDisconnectRequest(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.disconnect)
            << c.bytes;
}

class PipeServer : public ::testing::Test {
protected:
    PipeServer() : log(t.Env().programFolder)
    {
        log.SetLevel(1);
        // The process id keeps test programs running at the same time off each other's pipe.
        options.name = CString::FormatS("\\\\.\\pipe\\halvane_test_%lu", GetCurrentProcessId());
        options.maxRetryMs = 200;
    }
    // Reads the whole log again on each call, so it can be polled while the server is still
    // writing.
    int Logged(const std::string& text)
    {
        std::string all = t.Read("HalvaneLog.txt");
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Declared before log, which is built from its folder; members are initialised in this order.
    TrayTestEnv t;
    CAppLog log;
    tray::PipeServerOptions options;
    // Atomic, as the server may call back from another thread than the test's.
    std::atomic<int> ended{0};
};

TEST_F(PipeServer, NameTakenByAnotherIsRetriedQuietlyUntilItIsFree)
{
    // One instance at most: Windows refuses our first-instance creation beside any squatter, Wine (which
    // does not check that flag) beside this one.
    HANDLE squatter = CreateNamedPipeA(options.name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 1024, 1024, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    tray::CPipeServer server(
        &log, [this] { ++ended; }, options);
    ASSERT_TRUE(server.Start());
    Sleep(1500);  // some twenty tries
    // Repeated failures leave a single line, however many tries were made.
    EXPECT_EQ(Logged("CreateNamedPipe failed, GLE="), 1);
    EXPECT_EQ(Logged("CreateNamedPipe sucessfully"), 0);
    CloseHandle(squatter);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Logged("CreateNamedPipe sucessfully") == 1; }, 5000));
    // Four bytes: the reply includes its closing NUL.
    EXPECT_EQ(trayctl::SendDisconnect(5000, options.name), std::string("ACK", 4));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ended == 1; }, 5000));
    // Stopping after a served request must not report the end a second time.
    server.Stop();
    EXPECT_EQ(ended, 1);
}

TEST_F(PipeServer, StopEndsTheServerWhileItWaitsForAClientOrAMessage)
{
    // Without a client the server waits for a connection. With one, HELLO is read but is not the
    // request, so the server waits for the next message.
    for (bool withClient : {false, true}) {
        tray::CPipeServer server(
            &log, [this] { ++ended; }, options);
        ASSERT_TRUE(server.Start());
        trayctl::PipeClient client;
        if (withClient) {
            ASSERT_TRUE(client.Connect(5000, options.name));
            ASSERT_TRUE(client.Write("HELLO"));
        }
        // Gives the server time to reach the wait that Stop has to break.
        Sleep(200);
        ULONGLONG start = GetTickCount64();
        server.Stop();
        // Below the join's own bound, which a stop that did not reach the wait would run out.
        EXPECT_LT(GetTickCount64() - start, platform::WorkerThread::kJoinOnDestroyMs - 2000) << withClient;
    }
    // Stop is the program's own doing and does not count as a client's request.
    EXPECT_EQ(ended, 0);
}

TEST_F(PipeServer, SilentClientsAreDroppedAndNeverKeepTheRequestOut)
{
    options.clientSilenceMs = 1000;
    tray::CPipeServer server(
        &log, [this] { ++ended; }, options);
    ASSERT_TRUE(server.Start());
    std::vector<trayctl::PipeClient> silent(3);
    for (auto& client : silent) ASSERT_TRUE(client.Connect(2000, options.name));
    // Served beside the silent ones, within the launcher service's limit.
    trayctl::PipeClient hello;
    ASSERT_TRUE(hello.Connect(2000, options.name));
    ASSERT_TRUE(hello.Write("HELLO"));
    Sleep(2500);
    // The write fails because the server has closed its end. Had a client been kept, this text
    // would also have raised ended.
    for (auto& client : silent) EXPECT_FALSE(client.Write("DISCONNECT")) << "a silent client was kept";
    // Three silent clients and hello, which sent nothing more after its one message.
    EXPECT_EQ(Logged("Pipe client sent nothing for 1000 ms, dropped"), 4);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(trayctl::SendDisconnect(5000, options.name), std::string("ACK", 4));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ended == 1; }, 5000));
}

TEST_F(PipeServer, MoreClientsThanItServesDropTheLongestConnected)
{
    // Long enough that no client is dropped for silence, which leaves the limit of three as the
    // only cause.
    options.clientSilenceMs = 60000;
    options.maxClients = 3;
    tray::CPipeServer server(
        &log, [this] { ++ended; }, options);
    ASSERT_TRUE(server.Start());
    std::vector<trayctl::PipeClient> crowd(5);
    for (auto& client : crowd) ASSERT_TRUE(client.Connect(2000, options.name));
    EXPECT_EQ(trayctl::SendDisconnect(5000, options.name), std::string("ACK", 4));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ended == 1; }, 5000));
    // Clients four and five push out the first two, and the connection that brings the request
    // pushes out the third.
    EXPECT_EQ(Logged("Too many pipe clients, the longest connected is dropped"), 3);
}

TEST_F(PipeServer, NameIsNeverFreeBetweenClients)
{
    tray::CPipeServer server(
        &log, [this] { ++ended; }, options);
    ASSERT_TRUE(server.Start());
    // Without this wait the probe would count the time before the first pipe exists.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Logged("CreateNamedPipe sucessfully") >= 1; }, 5000));
    // Between two clients no moment may come when the name is free for another program to take
    // (Wine does not refuse a second creator, so the probe looks for the name missing instead).
    std::atomic<bool> done{false};
    std::atomic<int> free{0};
    std::thread probe([&] {
        while (!done) {
            HANDLE h = CreateFileA(options.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            // An open that succeeds is closed at once. Errors other than not found, such as a busy
            // pipe, still mean that the name exists and are not counted.
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            else if (GetLastError() == ERROR_FILE_NOT_FOUND)
                ++free;
        }
    });
    for (int i = 0; i < 50; ++i) {
        trayctl::PipeClient client;
        // Not asserted: the probe competes for the same instances, so a connection may fail.
        if (client.Connect(2000, options.name)) client.Write("HELLO");
        Sleep(5);
    }
    // The thread must be told to stop and joined before its locals go; a fatal assertion between
    // its start and the join would skip that and end the process.
    done = true;
    probe.join();
    EXPECT_EQ(free, 0);
    EXPECT_EQ(trayctl::SendDisconnect(5000, options.name), std::string("ACK", 4));
}

}  // namespace
