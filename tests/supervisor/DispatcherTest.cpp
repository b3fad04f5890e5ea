// The message dispatcher: delivery to registered windows, broadcast to real top-level windows when the
// application registered none, and the library's own group.
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(first.Handle(), nullptr) << "needs a display";
        ASSERT_NE(second.Handle(), nullptr);
        d = CQTKMsgDispatcher::GetOrCreate();
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override { CQTKMsgDispatcher::Delete(); }

    static size_t Count(const testsupport::RecordingWindow& w, UINT id, WPARAM wp, LPARAM lp)
    {
        size_t n = 0;
        for (const auto& m : w.Received(id))
            if (m.wParam == wp && m.lParam == lp) ++n;
        return n;
    }
    static bool Got(const testsupport::RecordingWindow& w, UINT id, WPARAM wp, LPARAM lp)
    {
        return Count(w, id, wp, lp) > 0;
    }

    testsupport::RecordingWindow first{testsupport::RecordingWindow::Kind::TopLevel};
    testsupport::RecordingWindow second{testsupport::RecordingWindow::Kind::TopLevel};
    CQTKMsgDispatcher* d = nullptr;
};

TEST_F(Dispatcher, RegisteredApplicationWindowAloneGetsTheMessage)
{
    ASSERT_EQ(d->Register(first.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);
    ASSERT_EQ(d->Register(first.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);  // held once
    EXPECT_TRUE(d->PostNotification(WM_QTK_DEVICE_ARRIVAL, 4, 2));
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return Got(first, WM_QTK_DEVICE_ARRIVAL, 4, 2); }, testsupport::kEventBoundMs));
    testsupport::PumpFor(100);
    // Counted by value: other programs on the desktop may broadcast arrivals of their own.
    EXPECT_EQ(Count(first, WM_QTK_DEVICE_ARRIVAL, 4, 2), 1u);
    EXPECT_EQ(Count(second, WM_QTK_DEVICE_ARRIVAL, 4, 2), 0u);

    // Sent synchronously: the window's 0 answer is success.
    EXPECT_TRUE(d->SendNotification(WM_QTK_DEVICE_REMOVAL, 4, 2));
    EXPECT_TRUE(Got(first, WM_QTK_DEVICE_REMOVAL, 4, 2));
}

TEST_F(Dispatcher, WithNoApplicationWindowEveryTopLevelWindowGetsIt)
{
    // A message of this test's own, so that other programs on the desktop ignore the broadcast.
    const UINT probe = RegisterWindowMessageA("HalvaneDispatcherTestProbe");
    EXPECT_TRUE(d->PostNotification(probe, 0x51, 0x52));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Got(first, probe, 0x51, 0x52) && Got(second, probe, 0x51, 0x52); },
                                       testsupport::kEventBoundMs));

    ASSERT_EQ(d->Register(second.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);
    ASSERT_EQ(d->Unregister(second.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);
    EXPECT_EQ(d->Unregister(second.Handle(), CQTKMsgDispatcher::ApplicationGroup), 1);
    first.Clear();
    EXPECT_TRUE(d->PostNotification(probe, 0x61, 0));  // unregistered again: broadcast again
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Got(first, probe, 0x61, 0); }, testsupport::kEventBoundMs));
}

TEST_F(Dispatcher, InternalMessagesGoOnlyToTheLibrarysWindowsAndAreNeverBroadcast)
{
    EXPECT_EQ(d->Register(nullptr, CQTKMsgDispatcher::LibraryGroup), 1);
    EXPECT_EQ(d->Register(HWND_BROADCAST, CQTKMsgDispatcher::LibraryGroup), 1);
    EXPECT_TRUE(d->PostNotification(WM_REFRESH_DEVICE_LIST, 0, 9, true));  // empty group: nothing, success
    testsupport::PumpFor(150);
    EXPECT_TRUE(first.Received(WM_REFRESH_DEVICE_LIST).empty());
    EXPECT_TRUE(second.Received(WM_REFRESH_DEVICE_LIST).empty());

    ASSERT_EQ(d->Register(second.Handle(), CQTKMsgDispatcher::LibraryGroup), 0);
    EXPECT_TRUE(d->PostNotification(WM_REFRESH_DEVICE_LIST, 0, 9, true));
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return Got(second, WM_REFRESH_DEVICE_LIST, 0, 9); }, testsupport::kEventBoundMs));
    EXPECT_TRUE(first.Received(WM_REFRESH_DEVICE_LIST).empty());
}

TEST_F(Dispatcher, ADestroyedWindowCountsAsAFailedDelivery)
{
    HWND gone = nullptr;
    {
        testsupport::RecordingWindow brief;
        gone = brief.Handle();
        ASSERT_EQ(d->Register(gone, CQTKMsgDispatcher::ApplicationGroup), 0);
    }
    ASSERT_EQ(d->Register(first.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);
    EXPECT_FALSE(d->PostNotification(WM_QTK_DEVICE_PRECONNECT, 3, 0));
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return Got(first, WM_QTK_DEVICE_PRECONNECT, 3, 0); }, testsupport::kEventBoundMs));
}

}  // namespace
