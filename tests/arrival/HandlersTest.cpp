// Arrival handlers over the simulated device tree: the generic road, the driver-class road with a
// stand-in USB session, and handlers whose session class is missing.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "phonelib/sessions/QTKArrivalHandlers.h"
#include "phonelib/sessions/QTKSessionFactories.h"

using namespace arrivaltest;
namespace sim = platform::device::sim;

namespace {

// Stands in for the maker's USB driver session: records named from the interface-name table.
class StandInUsbSession : public testsessions::TestSession {
public:
    // A factory takes no arguments, so there is no device id to pass on yet.
    StandInUsbSession() : TestSession(0) {}
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override
    {
        // The type follows from the description alone: the tree's "Corvalin Test Command" becomes
        // QTK_INTF_TEST_COMMAND, which the arrival message then carries. Nothing is opened on the
        // simulated device.
        QTKInterfaceType type = QTKInterfaceNameToType(description);
        AddRecord(CQTKInterfaceInfo(link, description, 0x40, type));
        return type;
    }
};

class Handlers : public ArrivalTest {
protected:
    void TearDown() override
    {
        // Tests install the address of a table on their own stack, so the pointer is cleared here
        // and no later test runs with it.
        qtk::arrival::SetFactories(nullptr);
        ArrivalTest::TearDown();
    }
    // An arrival record of the class for the present interface, with its TID.
    CQTKDeviceNotification Record(const char* className, const GUID& cls, CString& tid)
    {
        // Two class ids are in play: className picks the link from the simulated tree, while cls
        // is what the record claims. They need not match, which lets one link serve handlers of
        // other classes.
        GUID simClass{};
        sim::InterfaceClassByName(className, simClass);
        CStringArray links;
        qtk::usb::ListPresentInterfaces(simClass, nullptr, links);
        CQTKDeviceNotification record;
        record.m_event = QTK_EVENT_ARRIVAL;
        record.m_interfaceClass = cls;
        if (!links.IsEmpty()) record.m_name = CString(links[0]).MakeLower();
        // A missing link is reported without stopping, because a fatal assertion cannot be used in
        // a function that returns a value.
        EXPECT_FALSE(record.m_name.IsEmpty());
        EXPECT_EQ(CQTKDeviceIdMgr::GetInstance()->GetTIDForDevice(record.m_name, tid), 1);
        return record;
    }
};

TEST_F(Handlers, StillImageGetsAPlainSessionWithOneRecord)
{
    CString tid;
    CQTKDeviceNotification record = Record("image", qtk::GUID_DEVINTERFACE_IMAGE, tid);
    EXPECT_EQ(qtk::arrival::HandleGeneric(tid, &record), 1);
    auto pre = Got(WM_QTK_DEVICE_PRECONNECT);
    auto arrival = m_window->Received(WM_QTK_DEVICE_ARRIVAL);
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(arrival.size(), 1u);
    EXPECT_EQ(arrival[0].wParam, pre[0].wParam);
    EXPECT_EQ(arrival[0].lParam, QTK_INTF_PTP);
    // The handler chooses the id, so the test learns it from the message and uses it to find the
    // session.
    CQTKSession* session = mgr->GetSessionByDeviceId(static_cast<QTKDeviceId>(arrival[0].wParam));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSessionType(), QTK_SESSION_PTP);
    CQTKInterfaceInfoArray all;
    ASSERT_EQ(session->GetAllInterface(all), 0);
    ASSERT_EQ(all.GetSize(), 1);
    EXPECT_EQ(all[0].m_handle, QTK_INVALID_HANDLE);
    // The record does not carry the tree's own string, "Still Image", but the library's name for
    // this kind of interface. The class number 6 below equals the tree's class = 06.
    EXPECT_EQ(all[0].m_description, "Corvalin PTP Interface");
    EXPECT_EQ(all[0].m_interfaceClass, 6);
}

TEST_F(Handlers, DriverClassInterfaceWithAStandInSession)
{
    // The key is phone1's configuration string in the simulated tree, so the section applies to
    // the plugged phone.
    WriteIni("[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n");
    // The table is a copy of the defaults with one entry replaced; the other session kinds are
    // still made as usual.
    qtk::arrival::SessionFactories factories = qtk::arrival::DefaultFactories();
    factories.usb = []() -> CQTKSession* { return new StandInUsbSession(); };
    qtk::arrival::SetFactories(&factories);
    CString tid;
    CQTKDeviceNotification record = Record("r9v", qtk::GUID_R9V_DEVICE_INTERFACE, tid);
    EXPECT_EQ(qtk::arrival::HandleR9V(tid, &record), 1);
    auto arrival = Got(WM_QTK_DEVICE_ARRIVAL);
    ASSERT_EQ(arrival.size(), 1u);
    EXPECT_EQ(arrival[0].lParam, QTK_INTF_TEST_COMMAND);
    // The same interface again reuses the session and adds nothing.
    EXPECT_EQ(qtk::arrival::HandleR9V(tid, &record), 1);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    CQTKSession* session = mgr->GetSessionByTID(tid);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetInterfaceCount(), 1);
    EXPECT_TRUE(m_window->Received(WM_QTK_DEVICE_PREDISCONNECT).empty());
}

// A second driver session of a phone that has one is ignored: it goes, with the handle it opened, and
// the arrival is announced through the phone's own session.
TEST_F(Handlers, ASecondDriverSessionAtOnePositionIsDroppedWithItsHandle)
{
    WriteIni("[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n[DUAL_MODE]\r\npid_4a02=1\r\n");
    CString tid;
    CQTKDeviceNotification record = Record("r9v", qtk::GUID_R9V_DEVICE_INTERFACE, tid);
    // This session takes the TID of the plugged phone, so the one the handler makes next is the
    // second USB session at that position.
    Insert(7, QTK_SESSION_USB, tid);
    // Starting from zero open handles makes the later zero meaningful: whatever the handler opened
    // was closed again.
    ASSERT_EQ(m_api->OpenHandleCount(), 0u);
    // Dropping the extra session still counts as success, so the handler returns 1 and the arrival
    // goes out under id 7, the inserted session's.
    EXPECT_EQ(qtk::arrival::HandleR9V(tid, &record), 1);
    EXPECT_NE(LogText().find("|AdoptSession| - Safely ignored."), std::string::npos);
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    auto arrival = Got(WM_QTK_DEVICE_ARRIVAL);
    ASSERT_EQ(arrival.size(), 1u);
    EXPECT_EQ(arrival[0].wParam, 7u);
    EXPECT_EQ(arrival[0].lParam, QTK_INTF_TEST_COMMAND);
}

TEST_F(Handlers, MissingSessionClassesPostPredisconnectAndLeaveNoSession)
{
    // The session classes exist; stand in a table where they cannot be made.
    qtk::arrival::SessionFactories factories = qtk::arrival::DefaultFactories();
    // Each replaced factory returns null, which is how a handler learns that a session cannot be
    // made.
    factories.usbMdm = []() -> CQTKSession* { return nullptr; };
    factories.adb = []() -> CQTKSession* { return nullptr; };
    factories.selectiveSuspend = []() -> CQTKSession* { return nullptr; };
    qtk::arrival::SetFactories(&factories);
    struct Case {
        int (*handler)(const CString&, CQTKDeviceNotification*);
        const char* failureLine;
    } cases[] = {
        {qtk::arrival::HandleAdb, "|hADB| - Failed to create session"},
        {qtk::arrival::HandleSelectiveSuspend, "|hSS| - Failed to create session"},
        {qtk::arrival::HandleComPort, "|hQC| - Failed to create session"},
        {qtk::arrival::HandleModem, nullptr},
    };
    CString tid;
    // One record serves all four handlers because they are called directly, not chosen by the
    // record's class.
    CQTKDeviceNotification record = Record("r9v", qtk::GUID_R9V_DEVICE_INTERFACE, tid);
    for (const Case& c : cases) {
        // Without clearing, the second handler would see two preconnect messages and fail the
        // count of one.
        m_window->Clear();
        EXPECT_EQ(c.handler(tid, &record), 0);
        auto pre = Got(WM_QTK_DEVICE_PRECONNECT);
        auto gone = m_window->Received(WM_QTK_DEVICE_PREDISCONNECT);
        ASSERT_EQ(pre.size(), 1u);
        ASSERT_EQ(gone.size(), 1u);
        // The predisconnect must name the same id as the preconnect, so that an application can
        // take back the phone it was just told about.
        EXPECT_EQ(gone[0].wParam, pre[0].wParam);
        EXPECT_TRUE(m_window->Received(WM_QTK_DEVICE_ARRIVAL).empty());
        if (c.failureLine) {
            // The log is not cleared between cases, but each line has its own tag, so an earlier
            // handler's failure cannot satisfy a later check.
            EXPECT_NE(LogText().find(c.failureLine), std::string::npos) << c.failureLine;
        }
    }
    // Checked once after the loop, so a session left behind by any of the four handlers shows up
    // here.
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 0);
}

}  // namespace
