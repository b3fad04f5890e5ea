// The library calling out while the application's log window's thread calls it: a detection pass whose
// callback calls the library, registers another pair, throws or ends its thread while that thread
// registers a pair of its own; a pair unregistered while its callback runs, from another thread, from the
// log window's thread while the callback logs, and from inside the callback; a stop while a callback is
// left inside a call by a busy log window; and a stop in the window's handler of another application
// thread's message while a library thread's line waits for the window. No road hangs (a watchdog ends the
// program and names it), every line reaches the window, and detection, registration, starts and stops go
// on working.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/win/UniqueHandle.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/ApiThreadRoads.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace apitest::roads;

UniqueHandle ManualEvent()
{
    return UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

// A detection callback whose first record of the second phone after it was armed runs the road: it
// says that the pass is on, waits (bounded) until the test lets it go on, and runs the action, which may
// throw or end the thread.
class ArmedCallback {
public:
    void Arm(std::function<void()> action)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_action = std::move(action);
    }
    void GoOn() { SetEvent(m_goOn.get()); }
    bool InPass() const { return WaitForSingleObject(m_inPass.get(), 0) == WAIT_OBJECT_0; }
    bool Acting() const { return m_acting; }
    int Records() const { return m_records; }

    static void __stdcall Callback(void* context, void* record)
    {
        auto* self = static_cast<ArmedCallback*>(context);
        ++self->m_records;
        if (!OfTheSecondPhone(record)) return;
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            action = std::exchange(self->m_action, nullptr);
        }
        if (!action) return;
        SetEvent(self->m_inPass.get());
        WaitForSingleObject(self->m_goOn.get(), testsupport::kEventBoundMs);
        self->m_acting = true;
        action();
    }

private:
    std::mutex m_lock;
    std::function<void()> m_action;
    UniqueHandle m_inPass = ManualEvent();
    UniqueHandle m_goOn = ManualEvent();
    std::atomic<bool> m_acting{false};
    std::atomic<int> m_records{0};
};

// A further pair of the application: it counts the records it gets.
struct CountingPair {
    std::atomic<int> records{0};
    static void __stdcall Callback(void* context, void* /*record*/) { ++static_cast<CountingPair*>(context)->records; }
};

QTKResultCode Register(CountingPair& pair)
{
    return QTKDetectionRegisterCallback(&pair, &CountingPair::Callback);
}

QTKResultCode Unregister(CountingPair& pair)
{
    return QTKDetectionUnRegisterCallback(&pair, &CountingPair::Callback);
}

class ApiCallOutRoads : public RoadsFixture {
protected:
    QTKResultCode StartDetecting(ArmedCallback& first)
    {
        const std::unique_ptr<QTKInitParams> record = DetectionRecord(&first, &ArmedCallback::Callback);
        return Bounded("a start in detection mode", [&] { return QTKInitializeAndRegisterEx(record.get()); });
    }
    // The pair gets the record of the second phone's removal: the passes go on.
    void ExpectRemovalReaches(const CountingPair& pair)
    {
        const int seen = pair.records;
        ASSERT_TRUE(lib.api->Unplug("phone2"));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return pair.records > seen; }, testsupport::kEventBoundMs));
    }
};

// The log window's thread registers a pair while a pass runs the callback, which then calls the library
// (and logs to that window) or throws (and the pass logs it there). The pass holds no lock that the
// registration waits for: both go on, each thread's lines reach the window in order, and the passes and
// registrations go on working.
TEST_F(ApiCallOutRoads, TheLogWindowsThreadRegistersDuringAPassWhoseCallbackCallsTheLibraryOrThrows)
{
    CountingPair inner;
    const struct {
        const char* road;
        std::function<void()> action;
        const char* lastLine;  // the last line of the callback's thread
        int lastLines;         // how many lines hold it, the window thread's own among them
    } roads[] = {
        {"the log window's thread registering while a detection callback calls QTKGetDeviceList",
         [] {
             CArray<QTKDeviceId> ids;
             QTKGetDeviceList(&ids);
         },
         "QTKGetDeviceList (->)", 1},
        {"the log window's thread registering while a detection callback registers another pair on its thread",
         [&inner] { Register(inner); }, "QTKDetectionRegisterCallback (->), 159", 2},
        {"the log window's thread registering while a detection callback throws",
         [] { throw std::runtime_error("the test's callback throws"); },
         "CDetectionMgr::ProcessDeviceInterface  Exception occured while calling Callback routine", 1},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        ArmedCallback first;
        CountingPair late;
        ASSERT_EQ(StartDetecting(first), QTK_OK);
        // The callback goes on once the registration of the window's thread has logged its entry line,
        // on its way to the list.
        LogWindowThread window([&first](const std::string& text, bool) {
            if (text == "QTKDetectionRegisterCallback (<-)") first.GoOn();
        });
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        first.Arm(road.action);
        ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
        WatchdogUntil("the pass of the plugged phone", [&] { return first.InPass(); });
        QTKResultCode registered = kNotReturned;
        window.Run(road.road, [&] { registered = Register(late); });
        EXPECT_EQ(registered, QTK_CALLBACK_ADDED);
        EXPECT_TRUE(testsupport::PumpUntil(
            [&] {
                return window.Lines(road.lastLine) >= road.lastLines &&
                       window.Lines("QTKDetectionRegisterCallback (->), 159") > 0;
            },
            testsupport::kEventBoundMs));
        EXPECT_TRUE(
            window.InOrder({"QTKDetectionRegisterCallback (<-)", "CDetectionMgr::AddCallbackParam : Successfully",
                            "QTKDetectionRegisterCallback (->), 159"}));
        ExpectRemovalReaches(late);
        EXPECT_EQ(Bounded("an unregistration after the road", [&] { return Unregister(late); }), QTK_OK);
        EXPECT_EQ(Stop(), QTK_OK);
    }
    EXPECT_GT(inner.records.load(), 0);
}

// A pair of the application whose callback works on the second phone's arrival while the test
// unregisters it: it keeps count of what an application that frees the context once the unregistration
// has answered would meet.
struct WorkingPair {
    std::function<QTKResultCode()> inside;  // run by the callback itself, in place of waiting
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    std::atomic<bool> freed{false};
    std::atomic<int> runningWhenAnswered{0};
    std::atomic<int> usedAfterFree{0};
    std::atomic<QTKResultCode> insideResult{kNotReturned};
    UniqueHandle entered = ManualEvent();
    UniqueHandle answered = ManualEvent();
    UniqueHandle waiting = ManualEvent();  // the unregistration said that it waits for the callback

    static void __stdcall Callback(void* context, void* record)
    {
        auto* self = static_cast<WorkingPair*>(context);
        if (self->freed) ++self->usedAfterFree;
        if (!OfTheSecondPhone(record) || self->calls++ > 0) return;
        self->inCall = true;
        SetEvent(self->entered.get());
        if (self->inside) {
            self->insideResult = self->inside();
        } else {
            const HANDLE either[] = {self->answered.get(), self->waiting.get()};
            WaitForMultipleObjects(2, either, FALSE, testsupport::kEventBoundMs);
        }
        // Goes on working, and logs, with the context.
        CArray<QTKDeviceId> ids;
        QTKGetDeviceList(&ids);
        if (self->freed) ++self->usedAfterFree;
        self->inCall = false;
    }
    QTKResultCode Unregister() { return QTKDetectionUnRegisterCallback(this, &WorkingPair::Callback); }
    // As an application does: the unregistration answered, the context goes.
    QTKResultCode UnregisterAndFree()
    {
        const QTKResultCode result = Unregister();
        if (inCall) ++runningWhenAnswered;
        freed = true;
        SetEvent(answered.get());
        return result;
    }
};

// The pair's callback works on the second phone's arrival, and it is unregistered meanwhile: from another
// application thread, from the log window's thread while the callback logs to that window, or from inside
// the callback. The unregistration answers 0 only once the running callback has returned (its own call
// excepted), so the context freed then is never used; and the pair is not called again. In the window's
// handler of the callback's own line, whose sender waits for it, the unregistration cannot wait: it
// answers 63 at once, and one after the callback's return answers 162, the context free to go.
TEST_F(ApiCallOutRoads, AnUnregistrationAnswersOnlyOnceThePairsRunningCallbackHasReturned)
{
    enum class From { AnotherThread, TheLogWindowsThread, TheCallback, TheHandlerOfTheCallbacksLine };
    const struct {
        const char* road;
        From from;
        QTKResultCode expected;
    } roads[] = {
        {"an unregistration from another thread while the callback runs", From::AnotherThread, QTK_OK},
        {"an unregistration from the log window's thread while the callback logs", From::TheLogWindowsThread, QTK_OK},
        {"an unregistration from inside the callback", From::TheCallback, QTK_OK},
        {"an unregistration in the log window's handler of the callback's line", From::TheHandlerOfTheCallbacksLine,
         QTK_ERR_TIMEOUT},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        ArmedCallback first;
        first.GoOn();
        ASSERT_EQ(StartDetecting(first), QTK_OK);
        WorkingPair pair;
        std::atomic<bool> armed{road.from == From::TheHandlerOfTheCallbacksLine};
        std::atomic<QTKResultCode> inHandler{kNotReturned};
        LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
            if (text == "CDetectionMgr::DetectionUnRegisterCallback - Waiting for the callback to return")
                SetEvent(pair.waiting.get());
            if (fromAnotherThread && text == "QTKGetDeviceList (<-)" && armed.exchange(false))
                inHandler = pair.Unregister();
        });
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        ASSERT_EQ(
            Bounded("a registration", [&] { return QTKDetectionRegisterCallback(&pair, &WorkingPair::Callback); }),
            QTK_CALLBACK_ADDED);
        if (road.from == From::TheCallback) pair.inside = [&pair] { return pair.Unregister(); };
        if (road.from == From::TheHandlerOfTheCallbacksLine) {
            pair.inside = [] {
                CArray<QTKDeviceId> ids;
                return QTKGetDeviceList(&ids);
            };
        }
        ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
        WatchdogUntil("the callback's start",
                      [&] { return WaitForSingleObject(pair.entered.get(), 0) == WAIT_OBJECT_0; });
        QTKResultCode result = kNotReturned;
        if (road.from == From::AnotherThread) {
            result = Bounded(road.road, [&] { return pair.UnregisterAndFree(); });
        } else if (road.from == From::TheLogWindowsThread) {
            window.Run(road.road, [&] { result = pair.UnregisterAndFree(); });
        } else if (road.from == From::TheCallback) {
            WatchdogUntil(road.road, [&] { return pair.insideResult != kNotReturned; });
            result = pair.insideResult;
        } else {
            WatchdogUntil(road.road, [&] { return inHandler != kNotReturned; });
            result = inHandler;
            WatchdogUntil("the callback's return", [&] { return pair.insideResult != kNotReturned && !pair.inCall; });
            EXPECT_EQ(
                Bounded("an unregistration after the callback's return", [&] { return pair.UnregisterAndFree(); }),
                QTK_ERR_CALLBACK_REMOVE);
        }
        EXPECT_EQ(result, road.expected);
        EXPECT_EQ(pair.runningWhenAnswered.load(), 0);
        EXPECT_EQ(pair.usedAfterFree.load(), 0);
        CountingPair late;
        EXPECT_EQ(Bounded("a registration after the road", [&] { return Register(late); }), QTK_CALLBACK_ADDED);
        ExpectRemovalReaches(late);
        EXPECT_EQ(pair.calls.load(), 1);
        EXPECT_EQ(pair.usedAfterFree.load(), 0);
        EXPECT_EQ(Stop(), QTK_OK);
    }
}

// The callback ends its own thread: that thread held nothing of the library's, so registrations and the
// passes of later records go on, and the library stops and starts again.
TEST_F(ApiCallOutRoads, ADetectionCallbackThatEndsItsThreadLeavesDetectionAndRegistrationWorking)
{
    ArmedCallback first;
    CountingPair late;
    ASSERT_EQ(StartDetecting(first), QTK_OK);
    first.Arm([] { ExitThread(0); });
    first.GoOn();
    ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
    WatchdogUntil("a detection callback ending its thread", [&] { return first.Acting(); });
    EXPECT_EQ(Bounded("a registration after a detection callback ended its thread", [&] { return Register(late); }),
              QTK_CALLBACK_ADDED);
    ExpectRemovalReaches(late);
    EXPECT_EQ(Stop(), QTK_OK);

    ArmedCallback again;
    ASSERT_EQ(StartDetecting(again), QTK_OK);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return again.Records() > 0; }, testsupport::kEventBoundMs));
    EXPECT_EQ(Stop(), QTK_OK);
}

// The callback's thread is inside a call of the library when its next line waits for the log window,
// whose thread is busy (not waiting for any thread of the library) until the stop has answered. The
// stop's wait for the callback runs out, and it ends no thread that runs the application's code: it
// answers 1 with the callback inside and frees nothing. Once the window is free the callback returns by
// itself, the next stop finishes (0), every line reaches the window, and the next start announces and
// serves a phone.
TEST_F(ApiCallOutRoads, AStopWhileACallbackIsInsideALibraryCallEndsNoThreadAndTheNextStopFinishes)
{
    const apitest::ModuleIni shortWait{"1500", kModuleLogging};
    const struct {
        const char* road;
        const char* entryLine;
        std::function<void()> call;
    } roads[] = {
        {"a stop while a callback is in QTKGetDeviceList, whose exit line waits for the busy log window",
         "QTKGetDeviceList (<-)",
         [] {
             CArray<QTKDeviceId> ids;
             QTKGetDeviceList(&ids);
         }},
        {"a stop while a callback is in QTKGetDeviceIDFromHubandPort, whose line inside the call waits for it",
         "QTKGetDeviceIDFromHubandPort (<-)",
         [] {
             QTKDeviceId id = QTK_NO_DEVICE_ID;
             QTKGetDeviceIDFromHubandPort("no such hub", 1, &id);
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        const UniqueHandle release = ManualEvent();
        const UniqueHandle nextLineWaits = ManualEvent();
        std::atomic<bool> armed{false};
        LogWindowThread window([&](const std::string& text, bool fromAnotherThread) {
            if (!fromAnotherThread || text != road.entryLine || !armed.exchange(false)) return;
            // The caller goes on into the call until its next line is sent here; this thread stays busy,
            // taking no message, until the test lets it go.
            ReplyMessage(0);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, testsupport::kEventBoundMs, QS_SENDMESSAGE);
            SetEvent(nextLineWaits.get());
            WaitForSingleObject(release.get(), testsupport::kEventBoundMs);
        });
        ArmedCallback first;
        ASSERT_EQ(StartDetecting(first), QTK_OK);
        window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
        std::atomic<HANDLE> caller{nullptr};
        first.Arm([&] {
            caller = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
            road.call();
        });
        first.GoOn();
        armed = true;
        ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
        WatchdogUntil("the callback's next line to the busy window",
                      [&] { return WaitForSingleObject(nextLineWaits.get(), 0) == WAIT_OBJECT_0; });
        const UniqueHandle callerThread(caller.load());

        EXPECT_EQ(Stop(), QTK_ERR_FAILED);
        EXPECT_EQ(WaitForSingleObject(callerThread.get(), 0), WAIT_TIMEOUT) << "the stop ended the callback's thread";
        SetEvent(release.get());
        ExpectEndsByItself("the callback's return after the stop", callerThread.get());
        EXPECT_EQ(Stop(), QTK_OK);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return window.Lines("QTKUninitialize (->), 0") == 1; },
                                           testsupport::kEventBoundMs));
        EXPECT_EQ(window.Lines("QTKUninitialize - Callers still inside, nothing freed"), 1);
        EXPECT_EQ(window.Lines("QTKUninitialize (->), 1"), 1);
        EXPECT_EQ(window.Lines(" wait timeout"), 0);
        ASSERT_TRUE(lib.api->Unplug("phone2"));
    }
    StartWithItsPhone();
    ExpectArrivalServed(0);
    EXPECT_EQ(Stop(), QTK_OK);
}

// The log window's handler of a message that another application thread sent, while a library thread's
// line waits for that window: a stop there is no stop in the handler of that line, and its waits take
// the line, so it stops the library (0) as it would outside the handler.
TEST_F(ApiCallOutRoads, AStopInTheHandlerOfAnotherThreadsMessageWhileALineWaitsForTheWindowStops)
{
    const UINT message = RegisterWindowMessageA("ApiCallOutTest.AnotherThreadsMessage");
    StartWithItsPhone();
    std::atomic<bool> inHandler{false};
    std::atomic<QTKResultCode> stopped{kNotReturned};
    LogWindowThread window(nullptr, [&](UINT id, WPARAM, LPARAM) {
        if (id != message) return;
        inHandler = true;
        // Returns once a message is sent to this thread: the line of the phone plugged meanwhile.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, testsupport::kEventBoundMs, QS_SENDMESSAGE);
        stopped = QTKUninitialize();
    });
    window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
    const HANDLE sender = StartThread([&] { SendMessageA(window.Handle(), message, 0, 0); });
    WatchdogUntil("the handler of another application thread's message", [&] { return inHandler.load(); });
    ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
    JoinWithin("a stop in the handler of another application thread's message", sender);
    EXPECT_EQ(stopped.load(), QTK_OK);
    EXPECT_FALSE(QTKIsInitialized());
    EXPECT_EQ(window.Lines("QTKUninitialize (->), 0"), 1);
    ASSERT_TRUE(lib.api->Unplug("phone2"));
}

}  // namespace
