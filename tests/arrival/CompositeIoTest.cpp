// I/O on a phone's composite session while the device-change thread and other callers walk the
// session list: no caller waits for another phone's read, and a removal never frees a node in use.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/sessions/QTKMultiSession.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace arrivaltest;
using testsessions::BlockingReadSession;
using testsessions::TestSession;

namespace {

// The first two links belong to one phone (pid_4a02) and differ in interface number; the third has
// another pid. They are handed straight to the sessions' Add, not looked up in the simulated tree.
const char kSlowLink[] = "\\\\?\\usb#vid_3c1e&pid_4a02&mi_08#1#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";
const char kModemLink[] = "\\\\?\\usb#vid_3c1e&pid_4a02&mi_00#1#{2c7089aa-2e0e-11d1-b114-00c04fc2aae4}";
const char kOtherLink[] = "\\\\?\\usb#vid_3c1e&pid_4a03&mi_08#2#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";

// Only the event and the name are filled in, so a removal has to find its interface by link name.
CQTKDeviceNotification Removal(const char* link)
{
    CQTKDeviceNotification record;
    record.m_event = QTK_EVENT_REMOVAL;
    record.m_name = CString(link).MakeLower();
    return record;
}

// The sessions here are borrowed pointers: driver goes into the composite, and the composite and
// other go into the manager's list. A test that sees driver destroyed must set it to null, because
// TearDown uses it.
class CompositeIo : public ArrivalTest {
protected:
    void SetUp() override
    {
        ArrivalTest::SetUp();
        // Phone 2 first: the composite then stands in front of it, on every walk of the list.
        other = Insert(2, QTK_SESSION_USB, "0.2");
        other->Add(kOtherLink, "Corvalin Test Command");
        driver = new BlockingReadSession(1, QTK_SESSION_USB, QTK_CONNECTION_USB, "0.1");
        // 63 is what the held read must finally return. It differs from the fixture's own
        // readResult, which starts at -1, so a read that never finished cannot pass for a good
        // one.
        driver->readResult = 63;
        slow = driver->Add(kSlowLink, "Corvalin Test Command");
        auto* modem = new TestSession(1, QTK_SESSION_MODEM, QTK_CONNECTION_USB, "0.1");
        modem->Add(kModemLink, "Corvalin Communication Interface");
        auto* composite = new CQTKMultiSession();
        // Both nodes are added before the composite is inserted, so a walk of the list never meets
        // it half filled.
        ASSERT_TRUE(composite->AddSession(driver));
        ASSERT_TRUE(composite->AddSession(modem));
        ASSERT_EQ(mgr->InsertSession(composite), 0);
    }
    void TearDown() override
    {
        // A test that stops early may leave the reader held inside the driver. It is released and
        // joined before the base class tears down the sessions it is using; destroying a joinable
        // std::thread would end the process.
        if (driver) driver->release.SetEvent();
        if (reader.joinable()) reader.join();
        ArrivalTest::TearDown();
    }
    void StartSlowRead()
    {
        reader = std::thread([this] {
            BYTE buffer[16];
            DWORD length = sizeof(buffer);
            readResult = QTKReadData(1, slow, 2, buffer, &length, 8000);
        });
        // Wait until the read is inside the driver. Without this the work under test could run
        // before the read started and prove nothing.
        ASSERT_TRUE(driver->entered.Lock(3000));
    }
    // Runs work on a thread of its own; true when it ended while the read was still held.
    bool EndsDuringTheRead(const std::function<void()>& work)
    {
        std::atomic<bool> done{false};
        std::thread t([&] {
            work();
            done = true;
        });
        // The result is taken before the release below. Work that is blocked by the read runs into
        // the bound and gives false; the release then lets it finish, so the join cannot hang on
        // the read. Pumping keeps this thread's window served meanwhile.
        const bool inTime = testsupport::PumpUntil([&] { return done.load(); }, testsupport::kEventBoundMs);
        driver->release.SetEvent();
        t.join();
        return inTime;
    }

    TestSession* other = nullptr;
    BlockingReadSession* driver = nullptr;
    QTKHandle slow = QTK_INVALID_HANDLE;
    std::thread reader;
    std::atomic<QTKResultCode> readResult{-1};
};

TEST_F(CompositeIo, ASlowReadHoldsUpNeitherAnotherPhonesRemovalNorTheDeviceList)
{
    StartSlowRead();
    int removed = 0;
    QTKResultCode listed = -1;
    CArray<QTKDeviceId> ids;
    EXPECT_TRUE(EndsDuringTheRead([&] {
        CQTKDeviceNotification removal = Removal(kOtherLink);
        // The removal comes before the listing on the same thread, so the list must already lack
        // phone 2 and hold just id 1.
        removed = CQTKSession::DeviceRemoval(CString(), &removal);
        listed = QTKGetDeviceList(&ids);
    })) << "phone 2's removal and the device list waited for phone 1's read";
    reader.join();
    EXPECT_EQ(readResult.load(), 63);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(listed, QTK_OK);
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], 1);
    auto gone = Got(WM_QTK_DEVICE_REMOVAL);
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone[0].wParam, 2u);
}

TEST_F(CompositeIo, TheReadNodeLosingItsInterfaceIsDeletedOnlyOnceTheReadIsOver)
{
    bool driverGone = false;
    driver->destroyedFlag = &driverGone;
    // The counter is shared by the sessions in this process, so the test compares it with its
    // starting value instead of with zero.
    const int inUseBefore = testsessions::Stats().destroyedInUse.load();
    StartSlowRead();
    bool deletedDuringRead = true;
    EXPECT_TRUE(EndsDuringTheRead([&] {
        CQTKDeviceNotification removal = Removal(kSlowLink);
        CQTKSession::DeviceRemoval(CString(), &removal);
        // Sampled right after the removal returns, while the read is still held. It starts as
        // true, so the check passes only if this line ran and found the driver alive.
        deletedDuringRead = driverGone;
    })) << "the removal waited for the read";
    reader.join();
    EXPECT_FALSE(deletedDuringRead);
    EXPECT_TRUE(driverGone);  // by the read, as it left
    // The object is gone, so TearDown must not signal its release event.
    driver = nullptr;
    EXPECT_EQ(testsessions::Stats().destroyedInUse.load(), inUseBefore);
    // The phone keeps its modem node and its id.
    CQTKSession* phone = mgr->GetSessionByDeviceId(1);
    ASSERT_NE(phone, nullptr);
    // The phone began with two interfaces, one per node; only the modem's is left.
    EXPECT_EQ(phone->GetInterfaceCount(), 1);
}

TEST_F(CompositeIo, ConnectivityInfoIsTheNodesAloneWhateverTheCallerLeftInTheArray)
{
    const QTKDeviceId id = 1;
    // The preset bits lie outside the expected flags. If the call merged its result into the array
    // instead of overwriting it, 0xAB00 and 0xCD00 would survive and the exact comparisons below
    // would fail.
    std::uint32_t info[2] = {0xAB00, 0xCD00};
    ASSERT_EQ(QTKGetDevConnectivityInfo(&id, info), QTK_OK);
    EXPECT_EQ(info[0], static_cast<std::uint32_t>(QTK_SESSION_MULTI | QTK_SESSION_USB | QTK_SESSION_MODEM));
    EXPECT_EQ(info[1], static_cast<std::uint32_t>(QTK_CONNECTION_USB));
}

}  // namespace
