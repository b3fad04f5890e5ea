// A phone's whole road: broadcast, queue, device-change thread, handler, session list, messages; and the
// roads that go wrong: interfaces that cannot be opened, storms, dual configurations, refreshes, shutdown.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "tests/detect/DetectFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace detectiontest {
namespace {

using platform::device::sim::SimDeviceSpec;

// A phone whose interfaces are of generic classes: those need no concrete session class.
SimDeviceSpec GenericPhone(const char* name, WORD vid, WORD pid, std::vector<const char*> classes,
                           const char* configuration = "Corvalin Config")
{
    SimDeviceSpec spec;
    spec.name = name;
    spec.vid = vid;
    spec.pid = pid;
    spec.product = "Corvalin Phone";
    spec.configuration = configuration;
    // An interface's number is its place in the list, so {"image", "disk"} gives image as 0 and
    // disk as 1.
    for (size_t i = 0; i < classes.size(); ++i) {
        auto& intf = spec.interfaces.emplace_back();
        intf.number = static_cast<int>(i);
        platform::device::sim::InterfaceClassByName(classes[i], intf.classes.emplace_back());
    }
    return spec;
}

// Adds to the library fixture a record of the messages the library posts, which the tests compare
// as whole sequences. The usual order is Define, StartLibrary, Plug, wait, check. The waits pump
// messages, so a test that only slept would see nothing new in m_posted.
class MainRoadTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        RecordAnnouncements();
    }
    void TearDown() override
    {
        // The init mode is set through a free function, not through the fixture, so a test that
        // asked for approval would otherwise leave that mode to the test after it.
        QTKSetInitMode(QTK_INITMODE_NORMAL);
        LibraryTest::TearDown();
    }
    // A failed ASSERT in a helper returns from the helper only. The test goes on and fails again
    // at its first wait for the phone.
    void Define(const SimDeviceSpec& spec) { ASSERT_TRUE(m_api->DefineDevice(spec)); }
    // Dereferences the instance unchecked, so call it only once StartLibrary has run.
    static CQTKSessionMgr& Mgr() { return *CQTKSessionMgr::GetInstance(); }

    // Counts what has been recorded so far and does not wait. To wait for a number of messages,
    // call it inside PumpUntil, which asks again while messages are pumped.
    int Count(UINT id) const
    {
        return static_cast<int>(
            std::count_if(m_posted.begin(), m_posted.end(), [id](const Posted& p) { return p.id == id; }));
    }
};

// A phone of the maker's driver: one interface per text, numbered from 0.
SimDeviceSpec DriverPhone(const char* name, WORD pid, const char* product, std::vector<const char*> texts,
                          const char* configuration = "TCMD+MCU logging+DSP logging")
{
    SimDeviceSpec phone;
    phone.name = name;
    // The vendor id is the same for each of these phones, and the tests choose product ids that
    // begin with 4c. One RefuseOpen pattern, "vid_3c1e&pid_4c", therefore covers them all.
    phone.vid = 0x3c1e;
    phone.pid = pid;
    phone.product = product;
    phone.configuration = configuration;
    for (size_t i = 0; i < texts.size(); ++i) {
        auto& intf = phone.interfaces.emplace_back();
        intf.number = static_cast<int>(i);
        // The text is also the source of the name by which the session manager finds the
        // interface: "Corvalin Test Command" is looked up as "Corvalin_Test_Command".
        intf.text = texts[i];
        intf.endpoints = {{0x81, 2, 512, 0}, {0x01, 2, 512, 0}};
        intf.endpoint.kind = "driver";
        platform::device::sim::InterfaceClassByName("r9v", intf.classes.emplace_back());
    }
    return phone;
}

// Each interface that opens gives two messages, a preconnect and an arrival, so two interfaces
// make the four waited for here. The comparison also fixes their order: the second interface is
// not announced before the first has arrived.
TEST_F(MainRoadTest, PlugAnnouncesEachInterfaceAndUnplugRemovesThemAndTheSession)
{
    Define(GenericPhone("cam", 0x3c1e, 0x4b01, {"image", "disk"}));
    StartLibrary();
    Plug("cam", "ehci0:3");
    ASSERT_TRUE(WaitForPosted(4));
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP), Pre(0), Arr(0, QTK_INTF_MSD)}));
    // Both interfaces live in one session at the phone's position.
    EXPECT_EQ(Mgr().GetSessionList().GetCount(), 1);
    ASSERT_NE(Mgr().GetSessionByDeviceId(0), nullptr);

    // WaitForPosted counts from the start of m_posted. Without the clear, the four arrival
    // messages would already satisfy the wait for two.
    m_posted.clear();
    Unplug("cam");
    ASSERT_TRUE(WaitForPosted(2));
    // Windows removes the interfaces in its own order.
    EXPECT_THAT(m_posted, ::testing::UnorderedElementsAre(Rem(0, QTK_INTF_PTP), Rem(0, QTK_INTF_MSD)));
    // The removal messages alone do not show that the session is out of the list, so the lookup
    // waits for the log line that ends the removal.
    ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
    CArray<QTKDeviceId> ids;
    // With no phone left the list call returns an error code and not QTK_OK with an empty array.
    EXPECT_EQ(Mgr().GetDeviceList(ids), QTK_ERR_DEVICE_NOT_FOUND);
}

// The foreign device is plugged in first on purpose: had it used up an id, camA would be announced
// as 1 and camB as 2.
TEST_F(MainRoadTest, TwoPhonesGetIdsZeroAndOneAndAForeignDeviceNothing)
{
    Define(GenericPhone("camA", 0x3c1e, 0x4b01, {"image"}));
    Define(GenericPhone("camB", 0x3c1e, 0x4b02, {"image"}));
    Define(GenericPhone("other", 0x1234, 0x4b03, {"image"}));
    StartLibrary();
    Plug("other", "ehci0:1");
    Plug("camA", "ehci0:3");
    Plug("camB", "ehci0:4");
    ASSERT_TRUE(WaitForPosted(4));
    // The wait ends with the fourth message. Pumping on for a moment lets an unwanted fifth one
    // arrive, which the exact comparison below would then catch.
    testsupport::PumpFor(100);
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP), Pre(1), Arr(1, QTK_INTF_PTP)}));
    EXPECT_TRUE(WaitForLog("Non Corvalin (" + Shown("\\\\?\\usb#vid_1234")));
    EXPECT_EQ(Mgr().GetSessionList().GetCount(), 2);
}

TEST_F(MainRoadTest, DualConfigurationAndTwoPlainSessionsBecomeOneCompositeWithOneId)
{
    const char* configurations[] = {"Corvalin CDC Configuration", "Corvalin Config"};
    for (int i = 0; i < 2; ++i) {
        const char* configuration = configurations[i];
        std::string name = "dual" + std::to_string(i);
        Define(GenericPhone(name.c_str(), 0x3c1e, 0x4b10, {"image", "disk"}, configuration));
        // The library is started and stopped within each round, so both rounds begin with no
        // sessions and both phones are expected to get id 0.
        StartLibrary();
        m_posted.clear();
        Plug(name.c_str(), "ehci0:2");
        // Removals broadcast by other test programs reach this window too: count only arrivals.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                // Four is a preconnect and an arrival for each of the two interfaces.
                return std::count_if(m_posted.begin(), m_posted.end(),
                                     [](const Posted& p) { return p.id != WM_QTK_DEVICE_REMOVAL; }) >= 4;
            },
            testsupport::kEventBoundMs))
            << configuration;
        for (const Posted& p : m_posted)
            if (p.id != WM_QTK_DEVICE_REMOVAL) {
                // The preconnects are checked too, so the second interface must already carry the
                // first one's id when it is announced, before it has arrived.
                EXPECT_EQ(p.deviceId, 0u) << configuration;
            }
        ASSERT_EQ(Mgr().GetSessionList().GetCount(), 1) << configuration;
        CQTKSession* session = Mgr().GetSessionByDeviceId(0);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->GetSessionType(), QTK_SESSION_MULTI) << configuration;
        // The dual configuration is grouped from its first interface; the plain one on its second.
        EXPECT_EQ(LogCount("New multi session needed."), i == 0 ? 1 : 0);
        EXPECT_EQ(LogCount("Populating a multi-session."), i == 0 ? 0 : 1);
        Unplug(name.c_str());
        ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
        StopLibrary();
        // The counts above are exact. With the first round's lines still counted, "New multi
        // session needed." would give 1 in the second round, where 0 is expected.
        NewLogSection();
    }
}

TEST_F(MainRoadTest, InitModeOneHoldsAnArrivalUntilItIsApproved)
{
    Define(GenericPhone("cam", 0x3c1e, 0x4b01, {"image"}));
    // The mode is set before the library starts, so it already holds when the phone's arrival is
    // handled.
    QTKSetInitMode(QTK_INITMODE_APPROVE);
    StartLibrary();
    Plug("cam", "ehci0:3");
    std::string link = LinkOf("image", "pid_4b01");
    // This line shows that the arrival was looked at and turned down. Without it an empty m_posted
    // could just mean that nothing had been handled yet.
    ASSERT_TRUE(WaitForLog("Ignored device (" + Shown(link) + ")"));
    testsupport::PumpFor(100);
    EXPECT_TRUE(m_posted.empty());

    // The application approves the id and has the interface looked at again.
    QTKNotifyStruct again{};
    // The name is kept in a local because GetString() points into it, and that text has to last
    // through the ProcessDevice call.
    CString name = link.c_str();
    again.symbolicName = name.GetString();
    platform::device::sim::InterfaceClassByName("image", again.interfaceClass);
    again.deviceId = 0;
    // The id approved and the id in the structure are both 0, the id with which the messages below
    // are expected.
    EXPECT_EQ(Mgr().ProcessDevice(0, &again, 2000), QTK_OK);
    ASSERT_TRUE(WaitForPosted(2));
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP)}));

    // Its removal needs no approval: the device is gone and has no position to look one up by.
    Unplug("cam");
    // m_posted was not cleared, so the third message is the removal, after the preconnect and the
    // arrival.
    ASSERT_TRUE(WaitForPosted(3));
    EXPECT_EQ(m_posted.back(), Rem(0, QTK_INTF_PTP));
    ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
}

// A second thread keeps calling into the session while the phone is unplugged. What the single
// calls return does not matter, except that the phone must in the end be reported as not found.
TEST_F(MainRoadTest, UnplugWhileAnotherThreadUsesThePhoneNeitherCrashesNorHangs)
{
    Define(GenericPhone("cam", 0x3c1e, 0x4b01, {"image", "disk"}));
    StartLibrary();
    Plug("cam", "ehci0:3");
    ASSERT_TRUE(WaitForPosted(4));
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::thread user([&] {
        DWORD end = GetTickCount() + 3000;
        // The difference is taken as a signed number so that the deadline survives a wrap of the
        // tick count: with end at 5 and the count at 0xFFFFFFF0 it is 21, still positive. The
        // deadline also ends the loop if the phone is never reported gone.
        while (!gone && static_cast<LONG>(end - GetTickCount()) > 0) {
            QTKHandle handles[4] = {};
            CString names[4];
            // The variables passed by name are declared anew on each pass, so what one call leaves
            // in them cannot shape the next.
            int count = 4;
            BYTE buffer[16];
            DWORD length = sizeof(buffer);
            // The result is dropped on purpose: before, during and after the unplug different
            // codes are in order. Only a crash or a call that never returns would be wrong.
            Mgr().ReadData(0, 1, 2, buffer, length, 10, 0);
            gone = Mgr().GetAllInterface(0, handles, names, count) == QTK_ERR_DEVICE_NOT_FOUND;
            ++calls;
        }
    });
    // Gives the thread time to get some calls in while the phone is still there.
    testsupport::PumpFor(50);
    Unplug("cam");
    user.join();
    // Tells the two ways out of the loop apart: it is true only if the phone was reported missing,
    // and stays false if the three seconds ran out.
    EXPECT_TRUE(gone);
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
}

}  // namespace
}  // namespace detectiontest

namespace detectiontest {
namespace {

TEST_F(MainRoadTest, UnplugDuringAReadOnTheDriverInterfaceFailsTheReadCleanly)
{
    Define(DriverPhone("tcmd", 0x4c01, "Corvalin Phone", {"Corvalin Test Command"}));
    StartLibrary();
    Plug("tcmd", "ehci0:3");
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            // Stops at the first arrival. The preconnect comes before it and is not enough, as the
            // interface handle is looked up next.
            for (const Posted& p : m_posted)
                if (p.id == WM_QTK_DEVICE_ARRIVAL) return true;
            return false;
        },
        testsupport::kEventBoundMs));
    QTKHandle handle = QTK_INVALID_HANDLE;
    ASSERT_EQ(Mgr().FindInterfaceHandle(0, "Corvalin_Test_Command", handle), QTK_OK);
    ASSERT_NE(handle, QTK_INVALID_HANDLE);

    std::atomic<int> result{-1};
    std::atomic<bool> inRead{false};
    std::thread reader([&] {
        BYTE buffer[64];
        DWORD length = sizeof(buffer);
        // Set just before the call, so it shows only that the thread has come this far. The
        // pumping after the wait gives the read itself time to begin.
        inRead = true;
        result = Mgr().ReadData(0, handle, 2, buffer, length, 2500, 0);
    });
    testsupport::PumpUntil([&] { return inRead.load(); }, testsupport::kEventBoundMs);
    testsupport::PumpFor(100);  // the read is pending on the phone
    DWORD start = GetTickCount();
    Unplug("tcmd");
    // The thread uses handle, result and inRead by reference, so it has to end before the result
    // is read and before these locals go.
    reader.join();
    EXPECT_NE(result.load(), QTK_OK);
    EXPECT_LT(GetTickCount() - start, 2500u);
    ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
}

}  // namespace
}  // namespace detectiontest

namespace detectiontest {
namespace {

// Each round plugs in a phone that cannot be opened, takes it away, then plugs another into the
// same port. Any session left behind would show up as the wrong product id or name for the second
// phone.
TEST_F(MainRoadTest, AnInterfaceThatCannotBeOpenedLeavesNoSessionForTheNextPhoneAtThatPort)
{
    Define(DriverPhone("gone", 0x4c01, "Gone Phone", {"Corvalin Test Command"}));
    Define(DriverPhone("goneflash", 0x4c10, "Gone Flash", {"Corvalin Flash"}));
    Define(DriverPhone("next", 0x4c02, "Next Phone", {"Corvalin Test Command"}));
    StartLibrary();
    // The driver road, then the flash road.
    for (const char* gone : {"gone", "goneflash"}) {
        m_posted.clear();
        NewLogSection();
        // The pattern fits all three phones of this test, "next" included, so it has to be taken
        // back before that one is plugged in.
        m_api->RefuseOpen("vid_3c1e&pid_4c");
        Plug(gone, "ehci0:3");
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->")) << gone;
        // The handler's messages may reach the window only after its end is logged.
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_PREDISCONNECT) >= 1; }, testsupport::kEventBoundMs))
            << gone;
        // The preconnect is answered by a predisconnect in place of an arrival, so the application
        // is not left waiting for a phone it was told of.
        EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Gone(0)})) << gone;
        EXPECT_EQ(LogCount("Interface not opened"), 1) << gone;
        EXPECT_EQ(Mgr().GetSessionList().GetCount(), 0) << gone;
        Unplug(gone);
        // The second handled notification of the round is the removal. Waiting for it keeps it
        // from mixing with the arrival of the next phone at the same port.
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->", 2)) << gone;
        m_api->RefuseOpen("");

        Plug("next", "ehci0:3");
        // Two messages came from the refused phone and two come from this one. The refused phone's
        // unplugging adds none, since no arrival was announced for it.
        ASSERT_TRUE(WaitForPosted(4)) << gone;
        EXPECT_EQ(m_posted.back(), Arr(0, QTK_INTF_TEST_COMMAND)) << gone;
        std::uint16_t pid = 0;
        EXPECT_EQ(Mgr().GetUSBProductID(0, pid), QTK_OK);
        EXPECT_EQ(pid, 0x4c02) << gone;
        CString product;
        EXPECT_EQ(Mgr().GetProductString(0, product), QTK_OK);
        EXPECT_EQ(product, "Next Phone") << gone;
        Unplug("next");
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->", 4)) << gone;  // both phones came and went
        // Its removal too: the next round must not see it.
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_REMOVAL) >= 1; }, testsupport::kEventBoundMs))
            << gone;
        // Two phones were unplugged but only one had a session to remove.
        EXPECT_EQ(LogCount("DeviceRemoval - All interfaces removed"), 1) << gone;
    }
}

// Even rounds use the test-command phone and odd ones the flash phone, the port changes every two
// rounds, and every third round is refused. Refusals thus fall on both kinds of phone: rounds 0,
// 6, 12 and 18 on one, 3, 9, 15 and 21 on the other.
TEST_F(MainRoadTest, AStormOfPhonesThatCannotAlwaysBeOpenedEndsWithEveryArrivalRemoved)
{
    Define(DriverPhone("tc", 0x4c01, "Corvalin Phone", {"Corvalin Test Command"}));
    Define(DriverPhone("flash", 0x4c10, "Corvalin Flash", {"Corvalin Flash"}));
    StartLibrary();
    // Counts the handled notifications over the whole test, two a round, because the log is not
    // cut into sections here. The last wait is for number 48.
    int handled = 0;
    for (int round = 0; round < 24; ++round) {
        const char* phone = round % 2 ? "flash" : "tc";
        m_api->RefuseOpen(round % 3 == 0 ? "vid_3c1e&pid_4c" : "");
        Plug(phone, round % 4 < 2 ? "ehci0:3" : "ehci0:5");
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->", ++handled)) << round;
        Unplug(phone);
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->", ++handled)) << round;
    }
    // The handler's end can be logged before its last messages reach the window, so they get a
    // moment more before the counts.
    testsupport::PumpFor(100);
    EXPECT_EQ(Mgr().GetSessionList().GetCount(), 0);
    EXPECT_EQ(Count(WM_QTK_DEVICE_ARRIVAL), 16);  // the rounds whose interface opened
    // The eight refused rounds must add no removal, since the application never saw an arrival for
    // them.
    EXPECT_EQ(Count(WM_QTK_DEVICE_REMOVAL), Count(WM_QTK_DEVICE_ARRIVAL));
    // Each preconnect has one answer: 24 are 16 arrivals and 8 predisconnects.
    EXPECT_EQ(Count(WM_QTK_DEVICE_PRECONNECT), Count(WM_QTK_DEVICE_ARRIVAL) + Count(WM_QTK_DEVICE_PREDISCONNECT));
}

TEST_F(MainRoadTest, ADualConfigurationPhoneIsGroupedWithoutHoldingUpItsNextInterface)
{
    // Flash first: its session is the one the driver interface groups with.
    Define(DriverPhone("dual", 0x4c20, "Corvalin Phone", {"Corvalin Flash", "Corvalin Test Command"},
                       "Modem + CONFIG 8 Configuration"));
    StartLibrary();
    // The time limit below means something only with the default idle wait in force. With a
    // shorter one set, grouping that did wait for it could still pass.
    ASSERT_EQ(Mgr().GetSessionList().GetIdleWait(), CQTKSessionList::kDefaultIdleWaitMs);
    Plug("dual", "ehci0:3");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_ARRIVAL) >= 2; }, testsupport::kEventBoundMs));
    std::vector<DWORD> arrivals;
    // m_postedAt runs beside m_posted and shares its indexes, so a test that uses the times must
    // not clear m_posted alone.
    for (size_t i = 0; i < m_posted.size(); ++i)
        if (m_posted[i].id == WM_QTK_DEVICE_ARRIVAL) arrivals.push_back(m_postedAt[i]);
    EXPECT_LT(arrivals[1] - arrivals[0], 3000u);  // not the 21 s idle wait
    EXPECT_EQ(Mgr().GetSessionList().GetTrashCount(), 0);
    ASSERT_EQ(Mgr().GetSessionList().GetCount(), 1);
    CQTKSession* phone = Mgr().GetSessionByDeviceId(0);
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->GetSessionType(), QTK_SESSION_MULTI);
    // One session with both interfaces: the flash one was carried into the group and not lost when
    // the driver one came.
    EXPECT_EQ(phone->GetInterfaceCount(), 2);
}

TEST_F(MainRoadTest, RefreshConnectionsRescansTheDriverClass)
{
    Define(DriverPhone("tc", 0x4c30, "Corvalin Phone", {"Corvalin Test Command"}));
    StartLibrary();
    Plug("tc", "ehci0:3");
    ASSERT_TRUE(WaitForPosted(2));
    const std::string link = LinkOf("r9v", "pid_4c30");
    // The class may have been scanned before, at the start, so the test asks for one line more
    // than there are now and not for a fixed number.
    const int scans = LogCount("GUID[1] = 4e1e1e15");
    EXPECT_EQ(QTKRefreshConnections(), QTK_OK);
    EXPECT_TRUE(WaitForLog("GUID[1] = 4e1e1e15", scans + 1));
    EXPECT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link), 2));  // queued and handled again
    // The same interface has now been handled twice, and the second time must not add it to the
    // session again.
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0)->GetInterfaceCount(), 1);
}

TEST_F(MainRoadTest, AModemRetryingItsPortHoldsUpNoOtherPhoneAndKeepsItsOwnOrderAndRetries)
{
    // Written before the start, which reads these settings. Ten tries 200 ms apart keep phone1
    // busy for about two seconds, long enough to plug in another phone meanwhile.
    ASSERT_TRUE(testsupport::WriteFileText(
        m_dir->File("QTK.ini"),
        "[QTK_VIDS]\r\nVID_0=" + std::string(detecttest::kVendor) +
            "\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n[R9V_CONFIG_DEVICE]\r\n"
            "Corvalin Config=1\r\n[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=10\r\nMODEM_WAIT=200\r\n"));
    Define(DriverPhone("tc", 0x4c30, "Corvalin Phone", {"Corvalin Test Command"}));
    StartLibrary();
    // phone1's modem port is not there: each add of it tries 10 times, 200 ms apart.
    Plug("phone1", "ehci0:3");
    // The first failed attempt shows that phone1 is in its retries, and only then is the other
    // phone plugged in.
    ASSERT_TRUE(WaitForLog("|MDM| - Interface undefined"));
    Plug("tc", "ehci0:4");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_ARRIVAL) >= 1; }, testsupport::kEventBoundMs));
    // tc went by while phone1 waited, and did not get the id phone1's arrival holds.
    EXPECT_EQ(m_posted.back(), Arr(1, QTK_INTF_TEST_COMMAND));
    // Fewer than ten failures means that the first series of attempts was still running when tc
    // arrived.
    EXPECT_LT(LogCount("|MDM| - Interface undefined"), 10);

    // The second arrival is phone1's driver interface, which had to wait behind its own modem
    // interface.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_ARRIVAL) >= 2; }, testsupport::kEventBoundMs));
    EXPECT_GE(LogCount("|MDM| - Interface undefined"), 10);  // every attempt was made
    // The messages of the two phones are mixed in m_posted, so the order within phone1 is checked
    // on its own.
    std::vector<Posted> phone1;
    for (const Posted& p : m_posted)
        if (p.deviceId == 0) phone1.push_back(p);
    // Its interfaces in queue order: the modem and COM-port classes given up, then the driver's.
    ASSERT_GE(phone1.size(), 4u);
    // The first pair is a class given up, a preconnect with its predisconnect; the last pair is
    // the driver interface that opened. What lies between may vary.
    EXPECT_EQ(phone1.front(), Pre(0));
    EXPECT_EQ(phone1[1], Gone(0));
    EXPECT_EQ(phone1.back(), Arr(0, QTK_INTF_TEST_COMMAND));
    EXPECT_EQ(phone1[phone1.size() - 2], Pre(0));
    EXPECT_EQ(Count(WM_QTK_DEVICE_PRECONNECT), Count(WM_QTK_DEVICE_ARRIVAL) + Count(WM_QTK_DEVICE_PREDISCONNECT));
}

TEST_F(MainRoadTest, ShutdownDuringALongModemRetryStopsEveryThreadInTimeAndTheLibraryStartsAgain)
{
    // Rewrites the settings with another number of retries. It takes effect at the next
    // StartLibrary, so call it while the library is stopped.
    auto ini = [&](int retries) {
        ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"),
                                               "[QTK_VIDS]\r\nVID_0=" + std::string(detecttest::kVendor) +
                                                   "\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                                                   "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n[MODEM_PARAMS]\r\n"
                                                   "MODEM_CREATE_RETRY=" +
                                                   std::to_string(retries) + "\r\nMODEM_WAIT=100\r\n"));
    };
    ini(1000);  // phone1's modem port is not there: the device-change thread retries for 100 s
    // Plugged in before any start, so each round finds the phone already there and runs into the
    // retries again without a new plug.
    Plug("phone1", "ehci0:3");
    for (int round = 0; round < 10; ++round) {
        NewLogSection();
        StartLibrary();
        // The stop must meet a retry under way. Stopping earlier would test only an idle thread.
        ASSERT_TRUE(WaitForLog("|MDM| - Interface undefined")) << round;
        const DWORD start = GetTickCount();
        StopLibrary();
        // Five seconds lies well under both the 100 s of retries and the terminate wait, so a stop
        // that sat through either one fails here.
        EXPECT_LT(GetTickCount() - start, 5000u) << round;  // the terminate wait is 15 s
        EXPECT_EQ(LogCount("wait timeout"), 0) << round;
    }
    // One attempt only, so the modem interface is soon given up and the driver's interface gets
    // its turn.
    ini(1);
    m_posted.clear();
    StartLibrary();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_ARRIVAL) >= 1; }, testsupport::kEventBoundMs));
    // Id 0 again: the ten stops in the middle of an arrival did not leave it taken.
    EXPECT_EQ(m_posted.back(), Arr(0, QTK_INTF_TEST_COMMAND));
}

}  // namespace
}  // namespace detectiontest
