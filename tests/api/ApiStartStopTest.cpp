// Starts and stops called where they would wait for something that cannot end before they return: in a
// detection callback (on the library's own thread), in the log window's handler of a line that a
// library thread sends or that the window's thread logs inside another call of the library; and starts
// and stops of the log window's own thread while another thread's start holds the turn and logs to that
// window, or while the library's threads log during that very stop; and a stop whose detection callback
// outlasts the stop's wait for it, which the stop never ends. Each call completes or answers 2 at once,
// every line reaches the window while it is sent, and the library starts and stops afterwards.
// The stop waits ten minutes for each thread here, so waiting for a thread that cannot end is a hang: a
// watchdog ends the program with a message that names the road.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "platform/win/UniqueHandle.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/ApiThreadRoads.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace apitest::roads;

// A start or stop called at a place of the test's choosing.
struct Road {
    std::string name;
    std::function<QTKResultCode()> call;
};

// A stop and a start with the record, each called where the text says.
std::vector<Road> StopAndStart(const char* where, QTKInitParams* record)
{
    return {
        {std::string("QTKUninitialize ") + where, [] { return QTKUninitialize(); }},
        {std::string("QTKInitializeAndRegisterEx ") + where, [record] { return QTKInitializeAndRegisterEx(record); }}};
}

class ApiStartStopRoads : public RoadsFixture {};

// The callback runs on the library's device-change thread: a stop there would end the thread it runs
// on, and a start there would wait for a turn whose holder may wait for that thread.
TEST_F(ApiStartStopRoads, ADetectionCallbackThatStartsOrStopsIsAnsweredAtOnceAndTheLibraryGoesOn)
{
    CallbackProbe probe;
    const std::unique_ptr<QTKInitParams> record = DetectionRecord(probe);
    for (const Road& road : StopAndStart("in a detection callback", record.get())) {
        SCOPED_TRACE(road.name);
        apitest::LogSection log;
        log.Begin();
        probe.records = 0;
        probe.result = kNotReturned;
        probe.action = road.call;
        // The phone is there from the start: its interfaces reach the callback right after the start.
        ASSERT_EQ(Bounded("a start in detection mode", [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                  QTK_OK);
        WatchdogUntil(road.name.c_str(), [&] { return probe.result != kNotReturned; });
        EXPECT_EQ(probe.result.load(), QTK_ERR_NOT_SUPPORTED);
        EXPECT_EQ(testsupport::Count(log.Text(), "one of the library's own threads"), 1);
        EXPECT_EQ(Stop(), QTK_OK);
    }
    probe.action = nullptr;
    probe.records = 0;
    ASSERT_EQ(Bounded("a start after the roads", [&] { return QTKInitializeAndRegisterEx(record.get()); }), QTK_OK);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return probe.records > 0; }, testsupport::kEventBoundMs));
    EXPECT_EQ(Stop(), QTK_OK);
}

// A detection callback that works on the second phone's record until the test lets it go: it waits for
// an event, allocates, or calls the library in a loop. Each record armed gets one such call.
class OutlastingCallback {
public:
    enum class Work { None, WaitsForAnEvent, Allocates, CallsTheLibrary };

    void Arm(Work work)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_work = work;
        ResetEvent(m_release.get());
        m_working = false;
        m_sawSecondPhone = false;
    }
    void LetGo() { SetEvent(m_release.get()); }
    bool Working() const { return m_working; }
    bool SawTheSecondPhone() const { return m_sawSecondPhone; }
    // The thread of the working call, once Working.
    HANDLE Thread() const { return m_thread.get(); }

    static void __stdcall Callback(void* context, void* record)
    {
        auto* self = static_cast<OutlastingCallback*>(context);
        if (!OfTheSecondPhone(record)) return;
        Work work = Work::None;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            work = std::exchange(self->m_work, Work::None);
        }
        self->m_sawSecondPhone = true;
        if (work == Work::None) return;
        self->m_thread.reset(OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId()));
        const ULONGLONG bound = GetTickCount64() + testsupport::kEventBoundMs;
        const DWORD pause = work == Work::WaitsForAnEvent ? testsupport::kEventBoundMs : 0;
        do {
            Step(work);
            self->m_working = true;
        } while (WaitForSingleObject(self->m_release.get(), pause) == WAIT_TIMEOUT && GetTickCount64() < bound);
    }

private:
    static void Step(Work work)
    {
        if (work == Work::Allocates) {
            std::vector<std::string> texts;
            for (int i = 0; i < 64; ++i) texts.emplace_back(200 + i, 'x');
            const std::unique_ptr<char[]> block(new char[8192]);
            block[0] = texts.back()[0];
        } else if (work == Work::CallsTheLibrary) {
            CArray<QTKDeviceId> ids;
            QTKGetDeviceList(&ids);
        }
    }

    std::mutex m_lock;
    Work m_work = Work::None;
    UniqueHandle m_release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle m_thread;
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_sawSecondPhone{false};
};

// A detection callback still working when the stop's wait for it runs out, with the log window on an
// application thread or not. The stop ends no thread that runs the application's code: it answers 1
// with the callback inside and frees nothing; once the callback has returned by itself the next stop
// finishes (0), and the start after it reports the phone plugged while the library was stopped. Several
// rounds each: a thread ended at a bad moment (in the heap's lock, the logger's) hangs the process only
// now and then.
TEST_F(ApiStartStopRoads, AStopNeverEndsADetectionCallbackThatOutlastsItsWait)
{
    using Work = OutlastingCallback::Work;
    const apitest::ModuleIni shortWait{"1500", kModuleLogging};
    enum class Window { None, StopElsewhere, StopOnItsThread };
    const struct {
        const char* road;
        Work work;
        Window window;
        int rounds;
    } roads[] = {
        {"a callback that waits for an event", Work::WaitsForAnEvent, Window::None, 1},
        {"a callback that allocates", Work::Allocates, Window::None, 3},
        {"a callback that calls QTKGetDeviceList in a loop", Work::CallsTheLibrary, Window::None, 3},
        {"a callback that calls QTKGetDeviceList in a loop, the log window on an application thread",
         Work::CallsTheLibrary, Window::StopElsewhere, 3},
        {"a callback that calls QTKGetDeviceList in a loop, the stop on the log window's thread", Work::CallsTheLibrary,
         Window::StopOnItsThread, 2},
    };
    OutlastingCallback callback;
    const std::unique_ptr<QTKInitParams> record = DetectionRecord(&callback, &OutlastingCallback::Callback);
    bool secondPhonePlugged = false;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        for (int round = 0; round < road.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            callback.Arm(road.work);
            ASSERT_EQ(Bounded("a start in detection mode", [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                      QTK_OK);
            if (!secondPhonePlugged) {
                ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
                secondPhonePlugged = true;
            }
            WatchdogUntil("a callback's work on the second phone's record", [&] { return callback.Working(); });
            std::unique_ptr<LogWindowThread> window;
            if (road.window != Window::None) {
                window = std::make_unique<LogWindowThread>();
                window->Run("setting the log window", [&] { QTKSetLoggerHandle(window->Handle()); });
            }
            if (road.window == Window::StopOnItsThread) {
                QTKResultCode stopped = kNotReturned;
                window->Run("a stop on the log window's thread", [&] { stopped = QTKUninitialize(); });
                EXPECT_EQ(stopped, QTK_ERR_FAILED);
            } else {
                EXPECT_EQ(Stop(), QTK_ERR_FAILED);
            }
            EXPECT_EQ(WaitForSingleObject(callback.Thread(), 0), WAIT_TIMEOUT)
                << "the stop ended the callback's thread";
            // The second phone leaves and comes back while the library is stopped.
            ASSERT_TRUE(lib.api->Unplug("phone2"));
            ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
            callback.LetGo();
            ExpectEndsByItself("the end of the callback's thread, let go", callback.Thread());
            EXPECT_EQ(Stop(), QTK_OK);
            if (window) {
                EXPECT_EQ(window->Lines("QTKUninitialize - Callers still inside, nothing freed"), 1);
            }
        }
    }
    callback.Arm(Work::None);
    ASSERT_EQ(Bounded("a start after the roads", [&] { return QTKInitializeAndRegisterEx(record.get()); }), QTK_OK);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return callback.SawTheSecondPhone(); }, testsupport::kEventBoundMs));
    EXPECT_EQ(Stop(), QTK_OK);
}

// A pair whose context the application lets go once a stop has answered 1: the header says that no
// callback starts from then on, so any call after that would be on freed memory.
struct LetGoPair {
    std::atomic<bool> letGo{false};
    std::atomic<int> records{0};
    std::atomic<int> callsAfterLetGo{0};

    static void __stdcall Callback(void* context, void* /*record*/)
    {
        auto* self = static_cast<LetGoPair*>(context);
        ++self->records;
        if (self->letGo) ++self->callsAfterLetGo;
    }
    QTKResultCode Register() { return QTKDetectionRegisterCallback(this, &LetGoPair::Callback); }
};

// Pairs before and after a callback that outlasts the stop's wait on the second phone's record. The
// stop answers 1 and the application lets the later pair go; once the slow callback returns, the pass
// calls nobody more. Then the refused stop is finished by the next stop, or by the next start, which
// calls its pairs again.
TEST_F(ApiStartStopRoads, AfterARefusedStopNoDetectionCallbackStarts)
{
    using Work = OutlastingCallback::Work;
    const apitest::ModuleIni shortWait{"1000", kModuleLogging};
    const struct {
        const char* road;
        bool finishedByStart;
    } roads[] = {
        {"the refused stop finished by the next stop", false},
        {"the refused stop finished by the next start", true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        CallbackProbe before;
        const std::unique_ptr<QTKInitParams> record = DetectionRecord(before);
        OutlastingCallback slow;
        LetGoPair after;
        slow.Arm(Work::WaitsForAnEvent);
        ASSERT_EQ(Bounded("a start in detection mode", [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                  QTK_OK);
        ASSERT_EQ(QTKDetectionRegisterCallback(&slow, &OutlastingCallback::Callback), QTK_CALLBACK_ADDED);
        ASSERT_EQ(after.Register(), QTK_CALLBACK_ADDED);
        ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
        WatchdogUntil("the slow callback's work on the second phone's record", [&] { return slow.Working(); });

        EXPECT_EQ(Stop(), QTK_ERR_FAILED);
        after.letGo = true;
        if (road.finishedByStart) {
            EXPECT_EQ(Bounded("a start while the slow callback is still inside",
                              [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                      QTK_ERR_FAILED);
        }
        slow.LetGo();
        ExpectEndsByItself("the pass of the slow callback, let go", slow.Thread());
        EXPECT_EQ(after.callsAfterLetGo.load(), 0) << "a pair was called after the stop answered 1";

        const int seen = before.records;
        if (road.finishedByStart) {
            ASSERT_EQ(Bounded("a start once the slow callback returned",
                              [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                      QTK_OK);
            EXPECT_TRUE(testsupport::PumpUntil([&] { return before.records > seen; }, testsupport::kEventBoundMs));
        }
        EXPECT_EQ(Stop(), QTK_OK);
        EXPECT_EQ(after.callsAfterLetGo.load(), 0);
        ASSERT_TRUE(lib.api->Unplug("phone2"));
    }
}

// The window's thread waits for the turn while the start that holds it sends its next line to that
// window: the wait takes the line, the start goes on, and then the window thread's own call runs. A
// second start in detection mode answers 154 and stops the library, as a failed start does.
TEST_F(ApiStartStopRoads, TheLogWindowsThreadStartsOrStopsWhileAnotherThreadsStartLogsToItsWindow)
{
    // The first line that the detection-mode start logs with the turn held, and the next.
    const std::string firstUnderTurn = "CDetectionMgr::AddCallbackParam : Successfully added callback to list.";
    const std::string nextUnderTurn = "CDetectionMgr::DetectionRegisterCallback Added callback to list";
    CallbackProbe probe;
    const std::unique_ptr<QTKInitParams> record = DetectionRecord(probe);
    const struct {
        const char* road;
        std::function<QTKResultCode()> call;
        QTKResultCode expected;
    } roads[] = {
        {"the log window's thread starting while another thread's start logs to it",
         [&record] { return QTKInitializeAndRegisterEx(record.get()); }, QTK_ERR_NO_DETECTION_CALLBACK},
        {"the log window's thread stopping while another thread's start logs to it", [] { return QTKUninitialize(); },
         QTK_OK},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        std::atomic<bool> armed{false};
        std::atomic<QTKResultCode> windowResult{kNotReturned};
        LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
            if (!fromAnotherThread || text != firstUnderTurn || !armed.exchange(false)) return;
            // The start goes on to its next line, which now waits for this thread; this thread is no
            // longer in a line that another thread waits for when it calls.
            ReplyMessage(0);
            windowResult = road.call();
        });
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        armed = true;
        EXPECT_EQ(Bounded("a start that logs to the window with the turn held",
                          [&] { return QTKInitializeAndRegisterEx(record.get()); }),
                  QTK_OK);
        WatchdogUntil(road.road, [&] { return windowResult != kNotReturned; });
        EXPECT_EQ(windowResult.load(), road.expected);
        // Both lines reached the window while the start sent them.
        EXPECT_EQ(window.Lines(firstUnderTurn), 1);
        EXPECT_EQ(window.Lines(nextUnderTurn), 1);
        EXPECT_FALSE(QTKIsInitialized());
    }
    ASSERT_EQ(Bounded("a start after the roads", [&] { return QTKInitializeAndRegisterEx(record.get()); }), QTK_OK);
    EXPECT_EQ(Stop(), QTK_OK);
}

// The stop waits for the library's threads on the log window's thread while they log: its waits take
// their lines, so every thread ends by itself and none is ended from outside. And once more with a start
// from the lines handled during the stop, a library thread's and the stop's own after it stopped a
// thread: each is answered at once, and the stop goes on.
TEST_F(ApiStartStopRoads, TheLogWindowsThreadStopsTheLibraryWhileItsThreadsLogToTheWindow)
{
    for (const bool startFromLines : {false, true}) {
        SCOPED_TRACE(startFromLines ? "with starts from the lines" : "the stop alone");
        StartWithItsPhone();
        std::atomic<bool> stopping{false};
        std::atomic<QTKResultCode> fromOther{kNotReturned};
        std::atomic<QTKResultCode> fromOwn{kNotReturned};
        constexpr QTKResultCode kCalling = -2;
        LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
            if (!startFromLines || !stopping ||
                (!fromAnotherThread && text.find("RequestQTKThreadTerminate") == std::string::npos))
                return;
            std::atomic<QTKResultCode>& slot = fromAnotherThread ? fromOther : fromOwn;
            QTKResultCode none = kNotReturned;
            if (slot.compare_exchange_strong(none, kCalling))
                slot = apitest::StartLibrary(lib.window.Handle(), lib.dir->Path());  // its lines come back here
        });
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        QTKResultCode stopped = kNotReturned;
        window.Run("a stop on the log window's thread", [&] {
            stopping = true;
            stopped = QTKUninitialize();
        });
        EXPECT_EQ(stopped, QTK_OK);
        if (startFromLines) {
            EXPECT_EQ(fromOther.load(), QTK_ERR_NOT_SUPPORTED);
            EXPECT_EQ(fromOwn.load(), QTK_ERR_NOT_SUPPORTED);
        }
        EXPECT_EQ(window.Lines("CQTKSession::DeviceChangeNotice - m_pTermEvent triggered"), 1);
        EXPECT_EQ(window.Lines("CQTKSupervisor::RequestQTKThreadTerminate - "), 2);
        EXPECT_EQ(window.Lines(" wait timeout"), 0);
        EXPECT_EQ(window.Lines("QTKUninitialize (->), 0"), 1);
    }
    StartWithItsPhone();
    ExpectArrivalServed(0);
    EXPECT_EQ(Stop(), QTK_OK);
}

// In the log window's handler the sender waits for the handler to return. A library thread's line: the
// stop would wait for that thread, a start for a turn whose holder may.
TEST_F(ApiStartStopRoads, AStartOrStopInTheLogWindowsHandlerOfALibraryThreadsLineIsAnsweredAtOnce)
{
    const std::unique_ptr<QTKInitParams> record = apitest::InitRecord(lib.window.Handle(), lib.dir->Path());
    for (const Road& road : StopAndStart("in the handler of the notification window thread's line", record.get())) {
        SCOPED_TRACE(road.name);
        StartWithItsPhone();
        const size_t seen = Arrivals();
        std::atomic<bool> armed{false};
        std::atomic<QTKResultCode> result{kNotReturned};
        {
            LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
                if (fromAnotherThread && text.rfind("CQTKUSBNotify::", 0) == 0 && armed.exchange(false))
                    result = road.call();
            });
            window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
            armed = true;
            ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
            WatchdogUntil(road.name.c_str(), [&] { return result != kNotReturned; });
            EXPECT_EQ(result.load(), QTK_ERR_NOT_SUPPORTED);
            // The phone that the notification window was handling arrives and is served.
            ExpectArrivalServed(seen);
            EXPECT_EQ(Stop(), QTK_OK);
        }
        ASSERT_TRUE(lib.api->Unplug("phone2"));
    }
}

// The window's thread logs inside another call of the library, and its handler runs in that call: the
// stop would wait for the call to leave. The library runs without the threads that log on their own,
// so the window's thread sends its lines itself.
TEST_F(ApiStartStopRoads, AStartOrStopInTheLogWindowsHandlerOfALineOfAnotherCallOnItsThreadIsAnsweredAtOnce)
{
    const std::unique_ptr<QTKInitParams> record = apitest::InitRecord(lib.window.Handle(), lib.dir->Path());
    record->flags = QTK_INIT_NO_THREAD;
    for (const Road& road : StopAndStart("in the handler of a line inside QTKRefreshConnections", record.get())) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(Bounded("a start without threads", [&] { return QTKInitializeAndRegisterEx(record.get()); }), QTK_OK);
        std::atomic<bool> armed{false};
        std::atomic<QTKResultCode> result{kNotReturned};
        LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
            if (!fromAnotherThread && text.rfind("QTKRefreshConnections (->)", 0) == 0 && armed.exchange(false))
                result = road.call();
        });
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        armed = true;
        QTKResultCode refreshed = kNotReturned;
        window.Run(road.name.c_str(), [&] { refreshed = QTKRefreshConnections(); });
        EXPECT_EQ(refreshed, QTK_ERR_REFRESH_REFUSED);
        EXPECT_EQ(result.load(), QTK_ERR_NOT_SUPPORTED);
        EXPECT_TRUE(QTKIsInitialized());
        EXPECT_EQ(Stop(), QTK_OK);
    }
}

}  // namespace
