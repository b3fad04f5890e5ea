// CDetectionMgr on its own: registration results, the pass over the callbacks in order, an exception
// that stops a pass, callbacks that change the list while a pass runs, and unregistrations that wait for
// a pair's running call on another pass, from another thread or from a callback of a second pass.
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/detect/DetectionMgr.h"
#include "platform/afx/AfxException.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// What each callback saw, in call order: its own tag and the record.
struct Trace {
    std::vector<std::string> calls;
    std::vector<QTKNotifyStruct*> records;
};

struct Probe {
    Trace* trace;
    std::string tag;
    bool throws = false;
    std::vector<CallbackParam> removeOnCall;  // pairs this callback unregisters when called
};

void __stdcall Record(void* context, void* record)
{
    auto* probe = static_cast<Probe*>(context);
    probe->trace->calls.push_back(probe->tag);
    probe->trace->records.push_back(static_cast<QTKNotifyStruct*>(record));
    for (const CallbackParam& pair : probe->removeOnCall)
        CDetectionMgr::GetInstance()->DetectionUnRegisterCallback(pair, testsupport::kEventBoundMs);
    if (probe->throws) throw new CException("phone table missing");
}

void __stdcall Other(void* context, void* record)
{
    Record(context, record);
}

class DetectionMgr : public ::testing::Test {
protected:
    void TearDown() override { CDetectionMgr::Release(); }
    static CDetectionMgr& Mgr() { return *CDetectionMgr::GetInstance(); }
    Trace m_trace;
};

TEST_F(DetectionMgr, RegistrationResults)
{
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Record}), QTK_CALLBACK_ADDED);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Record}), QTK_CALLBACK_PRESENT);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&b, Record}), QTK_CALLBACK_ADDED);  // same callback, other context
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Other}), QTK_CALLBACK_ADDED);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({nullptr, Record}), QTK_ERR_CALLBACK_ADD);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, nullptr}), QTK_ERR_CALLBACK_ADD);
    EXPECT_EQ(Mgr().DetectionUnRegisterCallback({&a, Record}, 0), QTK_OK);
    EXPECT_EQ(Mgr().DetectionUnRegisterCallback({&a, Record}, 0), QTK_ERR_CALLBACK_REMOVE);
    EXPECT_EQ(CDetectionMgr::Release(), 1);
    EXPECT_EQ(CDetectionMgr::Release(), 0);
}

TEST_F(DetectionMgr, TheInitRecordsPairIsRegisteredOnce)
{
    Probe a{&m_trace, "a"};
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({&a, Record}), 1);
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({&a, Other}), 0);
    EXPECT_EQ(CDetectionMgr::Release(), 1);
    // A refused pair takes the manager with it.
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({nullptr, Record}), 0);
    EXPECT_EQ(CDetectionMgr::Release(), 0);
}

TEST_F(DetectionMgr, EveryCallbackGetsTheRecordInRegistrationOrder)
{
    QTKNotifyStruct record{};
    EXPECT_FALSE(Mgr().ProcessDeviceInterface(&record));  // nobody to call
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    Mgr().DetectionRegisterCallback({&b, Record});
    Mgr().DetectionRegisterCallback({&a, Record});
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m_trace.records, (std::vector<QTKNotifyStruct*>{&record, &record}));
}

TEST_F(DetectionMgr, AThrowingCallbackStopsThatPassOnly)
{
    Probe a{&m_trace, "a"};
    Probe thrower{&m_trace, "thrower", true};
    Probe c{&m_trace, "c"};
    for (Probe* p : {&a, &thrower, &c}) Mgr().DetectionRegisterCallback({p, Record});
    QTKNotifyStruct first{};
    EXPECT_FALSE(Mgr().ProcessDeviceInterface(&first));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "thrower"}));
    thrower.throws = false;
    m_trace.calls.clear();
    QTKNotifyStruct second{};
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&second));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "thrower", "c"}));
}

// A callback that removes itself and a later one during the pass: the pass goes on safely, the
// removed later one is not called, and the next pass calls who is left.
TEST_F(DetectionMgr, CallbacksMayRemoveThemselvesAndOthersDuringAPass)
{
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    Probe c{&m_trace, "c"};
    a.removeOnCall = {{&a, Record}, {&b, Record}};
    for (Probe* p : {&a, &b, &c}) Mgr().DetectionRegisterCallback({p, Record});
    QTKNotifyStruct record{};
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "c"}));
    m_trace.calls.clear();
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, std::vector<std::string>{"c"});
}

UniqueHandle ManualEvent()
{
    return UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

// A callback that says it is in its call, runs its action there, and returns once let go (or then ends
// its thread).
struct Held {
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    std::function<void()> action;
    bool endsThread = false;
    UniqueHandle entered = ManualEvent();
    UniqueHandle release = ManualEvent();

    CallbackParam Pair() { return {this, &Held::Callback}; }
    static void __stdcall Callback(void* context, void* /*record*/)
    {
        auto* self = static_cast<Held*>(context);
        ++self->calls;
        self->inCall = true;
        SetEvent(self->entered.get());
        if (self->action) self->action();
        WaitForSingleObject(self->release.get(), testsupport::kEventBoundMs);
        self->inCall = false;
        if (self->endsThread) ExitThread(0);
    }
};

// An unregistration of the held pair: its answer, and whether the held call was still in when it came.
struct Unregistration {
    std::atomic<bool> heldInCall{false};
    std::atomic<QTKResultCode> result{-1};
    void Run(CDetectionMgr& mgr, Held& held, DWORD waitMs)
    {
        const QTKResultCode answer = mgr.DetectionUnRegisterCallback(held.Pair(), waitMs);
        heldInCall = held.inCall.load();
        result = answer;
    }
};

// A thread of its own that runs the work: a pass over a record, or an unregistration. Joined while the
// joining thread takes its messages: the lines of the log window on it.
class Worker {
public:
    explicit Worker(std::function<void()> work) : m_work(std::move(work))
    {
        m_thread.reset(CreateThread(
            nullptr, 0, [](void* self) -> DWORD { return static_cast<Worker*>(self)->m_work(), 0; }, this, 0, nullptr));
    }
    ~Worker()
    {
        EXPECT_TRUE(testsupport::PumpUntil([this] { return WaitForSingleObject(m_thread.get(), 0) == WAIT_OBJECT_0; },
                                           testsupport::kEventBoundMs));
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    static std::unique_ptr<Worker> Pass(CDetectionMgr& mgr)
    {
        return std::make_unique<Worker>([&mgr] {
            QTKNotifyStruct record{};
            mgr.ProcessDeviceInterface(&record);
        });
    }

private:
    std::function<void()> m_work;
    UniqueHandle m_thread;
};

// The core log's lines come to a window of the test's thread, which counts those of an unregistration
// that waits for a call.
class DetectionMgrWaits : public DetectionMgr {
protected:
    void SetUp() override
    {
        m_window.onMessage = [this](UINT id, WPARAM wParam, LPARAM) {
            if (id == WM_QTK_LOG_CORE_MESSAGE &&
                std::string((*reinterpret_cast<QTKLogRecord**>(wParam))->text) ==
                    "CDetectionMgr::DetectionUnRegisterCallback - Waiting for the callback to return")
                ++m_waiting;
        };
        qtk::log::SetLevelAndFlush(QTK_LOG_NORMAL | QTK_LOG_WARNING | QTK_LOG_ERROR, 0);
        qtk::log::SetWindow(m_window.Handle());
    }
    void TearDown() override
    {
        qtk::log::SetWindow(nullptr);
        qtk::log::SetLevelAndFlush(0, 1);
        DetectionMgr::TearDown();
    }
    bool Pumped(const std::function<bool()>& done) { return testsupport::PumpUntil(done, testsupport::kEventBoundMs); }
    bool Entered(Held& held)
    {
        return Pumped([&] { return WaitForSingleObject(held.entered.get(), 0) == WAIT_OBJECT_0; });
    }
    // A pass after the roads: the held pair is not called again.
    void ExpectNotCalledAgain(Held& held)
    {
        const int calls = held.calls;
        Worker::Pass(Mgr()).reset();
        EXPECT_EQ(held.calls.load(), calls);
    }

    std::atomic<int> m_waiting{0};

private:
    testsupport::RecordingWindow m_window;
};

// The pair's call runs on a pass; it is unregistered from another thread, from a callback of a second
// pass, or from inside the call itself. Another thread's unregistration answers only once that call has
// returned (a call that ends its thread has returned for good); the call's own does not wait for itself.
TEST_F(DetectionMgrWaits, AnUnregistrationAnswersOnceThePairsCallOnAnotherThreadHasReturned)
{
    enum class From { AnotherThread, AnotherPass, TheCallItself };
    const struct {
        const char* road;
        From from;
        bool endsThread;
    } roads[] = {
        {"another thread", From::AnotherThread, false},
        {"a callback of a second pass", From::AnotherPass, false},
        {"another thread, the call ending its thread", From::AnotherThread, true},
        {"inside the call itself", From::TheCallItself, false},
    };
    constexpr DWORD kWait = testsupport::kEventBoundMs / 2;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        m_waiting = 0;
        Held held;
        held.endsThread = road.endsThread;
        // Called first in every pass; it unregisters the held pair only in the second pass.
        Held runner;
        SetEvent(runner.release.get());
        Unregistration unregistration;
        if (road.from == From::AnotherPass) {
            ASSERT_EQ(Mgr().DetectionRegisterCallback(runner.Pair()), QTK_CALLBACK_ADDED);
        }
        if (road.from == From::TheCallItself) {
            held.action = [&] { unregistration.Run(Mgr(), held, kWait); };
            SetEvent(held.release.get());
        }
        ASSERT_EQ(Mgr().DetectionRegisterCallback(held.Pair()), QTK_CALLBACK_ADDED);
        std::unique_ptr<Worker> pass = Worker::Pass(Mgr());
        ASSERT_TRUE(Entered(held));
        std::unique_ptr<Worker> other;
        if (road.from == From::AnotherPass) {
            runner.action = [&] { unregistration.Run(Mgr(), held, kWait); };
            other = Worker::Pass(Mgr());
        } else if (road.from == From::AnotherThread) {
            other = std::make_unique<Worker>([&] { unregistration.Run(Mgr(), held, kWait); });
        }
        if (road.from != From::TheCallItself) {
            ASSERT_TRUE(Pumped([&] { return m_waiting > 0 || unregistration.result != -1; }));
            EXPECT_EQ(unregistration.result.load(), -1) << "answered while the call ran";
            SetEvent(held.release.get());
        }
        ASSERT_TRUE(Pumped([&] { return unregistration.result != -1; }));
        EXPECT_EQ(unregistration.result.load(), QTK_OK);
        EXPECT_EQ(unregistration.heldInCall.load(), road.from == From::TheCallItself);
        EXPECT_EQ(m_waiting.load(), road.from == From::TheCallItself ? 0 : 1);
        other.reset();
        pass.reset();
        ExpectNotCalledAgain(held);
        Mgr().DetectionUnRegisterCallback(runner.Pair(), 0);
    }
}

// A call that outlasts the unregistration's bound: 63, the pair is off the list all the same, and a
// later unregistration waits for that call again and answers 0 once it has returned; then 162.
TEST_F(DetectionMgrWaits, ACallThatOutlastsTheBoundAnswers63AndALaterUnregistrationWaitsForIt)
{
    Held held;
    ASSERT_EQ(Mgr().DetectionRegisterCallback(held.Pair()), QTK_CALLBACK_ADDED);
    std::unique_ptr<Worker> pass = Worker::Pass(Mgr());
    ASSERT_TRUE(Entered(held));
    Unregistration first;
    {
        const Worker bounded([&] { first.Run(Mgr(), held, 100); });
    }
    EXPECT_EQ(first.result.load(), QTK_ERR_TIMEOUT);
    EXPECT_TRUE(first.heldInCall.load());
    EXPECT_EQ(Mgr().FindCallback(held.Pair()), nullptr);

    Unregistration again;
    auto later = std::make_unique<Worker>([&] { again.Run(Mgr(), held, testsupport::kEventBoundMs / 2); });
    ASSERT_TRUE(Pumped([&] { return m_waiting >= 2; }));
    SetEvent(held.release.get());
    later.reset();
    EXPECT_EQ(again.result.load(), QTK_OK);
    EXPECT_FALSE(again.heldInCall.load());
    pass.reset();
    EXPECT_EQ(Mgr().DetectionUnRegisterCallback(held.Pair(), 0), QTK_ERR_CALLBACK_REMOVE);
    ExpectNotCalledAgain(held);
}

}  // namespace
