// The device queue and the device-change thread on their own: pushes, completion events, stopping.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/sessions/QTKSession.h"

#include <deque>
#include <mmsystem.h>
#include <vector>

namespace detectiontest {
namespace {

CQTKDeviceNotification* Arrival(const char* name)
{
    auto* n = new CQTKDeviceNotification();
    n->m_event = QTK_EVENT_ARRIVAL;
    n->m_name = name;
    return n;
}

class DeviceQueueTest : public LibraryTest {
protected:
    void TearDown() override
    {
        qtk::log::SetWindow(nullptr);
        CQTKSession::StopDeviceChangeNotice();
        CQTKSession::UnInitialize();
        CQTKSupervisor::UnInitialize();
        LibraryTest::TearDown();
    }

    // Sends the log lines to the recorder: the device-change thread then waits inside each log call
    // until this thread pumps, which lets a test hold it at a known point.
    void HoldThreadInLogCalls()
    {
        m_app->onMessage = [this](UINT id, WPARAM wp, LPARAM) {
            if (id == WM_QTK_LOG_CORE_MESSAGE) m_lines.push_back((*reinterpret_cast<QTKLogRecord**>(wp))->text);
        };
        qtk::log::SetWindow(m_app->Handle());
    }
    int Lines(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : m_lines) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool PumpUntilLine(const std::string& text)
    {
        return testsupport::PumpUntil([&] { return Lines(text) > 0; }, testsupport::kEventBoundMs);
    }

    std::vector<std::string> m_lines;
};

TEST_F(DeviceQueueTest, NullPushIsRefusedAndAnEmptyWakeDoesNotSpin)
{
    CQTKSession::Initialize();
    CQTKSession* d = CQTKSession::GetDispatcher();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->PushDeviceNotification(nullptr));
    EXPECT_FALSE(CQTKSession::QueueDeviceNotification(nullptr));
    ASSERT_TRUE(WaitForLog("DeviceQ size = (0)"));
    // A wake-up with nothing queued: the thread must clear it and sleep again, not loop on it.
    d->SetDeviceEvent();
    testsupport::PumpFor(300);
    EXPECT_LE(LogCount("DeviceQ size = (0)"), 4);
    EXPECT_EQ(LogCount("NULL devdata"), 0);
}

TEST_F(DeviceQueueTest, CompletionEventIsSetUnlessTheDeadlinePassedUnhandled)
{
    CQTKSession::Initialize();
    struct Case {
        const char* name;
        LONG deadlineFromNow;
        bool signalled;
    } cases[] = {{"in-time", 5000, true}, {"too-late", -1000, false}};
    for (const Case& c : cases) {
        UniqueHandle waiter(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        CQTKDeviceNotification* n = Arrival(c.name);
        ASSERT_TRUE(n->SetCompletionEvent(waiter.get()));
        n->m_deadline = timeGetTime() + static_cast<DWORD>(c.deadlineFromNow);
        ASSERT_TRUE(CQTKSession::QueueDeviceNotification(n));
        // Without a session manager no record is taken by a handler.
        ASSERT_TRUE(WaitForLog(std::string("Ignored device (") + c.name + ")")) << c.name;
        EXPECT_EQ(WaitForSingleObject(waiter.get(), c.signalled ? 2000 : 200) == WAIT_OBJECT_0, c.signalled) << c.name;
    }
}

TEST_F(DeviceQueueTest, LateCompletionAfterTheWaiterGaveUpTouchesNothingElse)
{
    HoldThreadInLogCalls();
    CQTKSession::Initialize();
    ASSERT_TRUE(PumpUntilLine("DeviceQ size = (0)"));
    HANDLE waiter = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CQTKDeviceNotification* n = Arrival("late");
    ASSERT_TRUE(n->SetCompletionEvent(waiter));
    n->m_deadline = timeGetTime() + 5000;
    ASSERT_TRUE(CQTKSession::QueueDeviceNotification(n));
    // The waiter gives up while the record is still queued; its handle value is soon reused.
    CloseHandle(waiter);
    UniqueHandle unrelated(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(PumpUntilLine("Ignored device (late)"));
    testsupport::PumpFor(100);
    EXPECT_EQ(WaitForSingleObject(unrelated.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(DeviceQueueTest, TermEventWithRecordsQueuedDeletesThemUnhandled)
{
    HoldThreadInLogCalls();
    CQTKSession::Initialize();
    ASSERT_TRUE(PumpUntilLine("DeviceQ size = (0)"));
    // The first push wakes the thread, which then waits in its next log call until we pump.
    for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(CQTKSession::QueueDeviceNotification(Arrival(name)));
    EXPECT_EQ(CQTKSession::StopDeviceChangeNotice(), 0);
    ASSERT_TRUE(PumpUntilLine("m_pTermEvent triggered"));
    testsupport::PumpFor(100);
    EXPECT_EQ(Lines("Ignored device"), 0);
    EXPECT_EQ(Lines("HandleDeviceNotification"), 0);
    EXPECT_TRUE(QueuePeek::Of(CQTKSession::GetDispatcher()).empty());
}

TEST_F(DeviceQueueTest, RecordPushedBeforeTheThreadFirstLooksIsHandled)
{
    ASSERT_EQ(CQTKSupervisor::Create(), QTK_OK);
    HoldThreadInLogCalls();
    // The thread's first act is its registration, which logs: it waits there until we pump.
    CQTKSession::Initialize();
    ASSERT_TRUE(CQTKSession::QueueDeviceNotification(Arrival("early")));
    ASSERT_TRUE(PumpUntilLine("Ignored device (early)"));
    testsupport::PumpFor(200);
    EXPECT_EQ(Lines("m_pTermEvent triggered"), 0);
    EXPECT_EQ(CQTKSession::StopDeviceChangeNotice(), 0);
    EXPECT_TRUE(PumpUntilLine("m_pTermEvent triggered"));
}

TEST_F(DeviceQueueTest, StopWithoutDispatcherAnswersOne)
{
    EXPECT_EQ(CQTKSession::GetDispatcher(), nullptr);
    EXPECT_EQ(CQTKSession::StopDeviceChangeNotice(), 1);
    EXPECT_FALSE(CQTKSession::QueueDeviceNotification(Arrival("nobody")));
}

}  // namespace
}  // namespace detectiontest
