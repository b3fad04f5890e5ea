// The hidden notification window on the simulated tree: records, broadcasts, work modes, shutdown.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "phonelib/detect/QTKUSBNotify.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/win/UniqueHandle.h"

#include <dbt.h>

#include <deque>
#include <utility>
#include <vector>

namespace detectiontest {
namespace {

// Reaches the two ends of the notification path: the window that receives the broadcasts and the
// queue it fills for the device-change thread. A test can send messages to the one and, with that
// thread stopped, read the records in the other.
class NotifyWindowTest : public LibraryTest {
protected:
    // The window once it listens: on a loaded machine it may come after the start has returned.
    HWND NotifyWindow()
    {
        HWND window = nullptr;
        testsupport::PumpUntil(
            [&] {
                // Both are fetched anew on every try, since the manager or its window may not
                // exist yet when the first try runs.
                CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
                window = mgr && mgr->GetNotifyWindow() ? mgr->GetNotifyWindow()->GetSafeHwnd() : nullptr;
                // The window listens fully once all 15 of its registrations are live. An earlier
                // return could let a test plug in a phone whose class is not yet watched.
                return window && m_api->LiveRegistrations() == 15;
            },
            testsupport::kEventBoundMs);
        // Null means that no window appeared within the bound. The window's existence says nothing
        // of its registrations, so a test that depends on all 15 checks that number itself.
        return window;
    }
    // Stops the device-change thread so that later records stay queued for the test to read.
    void FreezeQueue()
    {
        // Needs a started library. The log line is awaited because a thread still running could
        // take the next record out before the test has seen it.
        ASSERT_EQ(CQTKSession::StopDeviceChangeNotice(), 0);
        ASSERT_TRUE(WaitForLog("m_pTermEvent triggered"));
    }
    // Returns the live queue and not a copy, so its size grows as records come. Use it after
    // FreezeQueue, when the device-change thread no longer takes records out.
    std::deque<CQTKDeviceNotification*>& Queue() { return QueuePeek::Of(CQTKSession::GetDispatcher()); }
};

TEST_F(NotifyWindowTest, PlugLaterGivesAnArrivalRecordAndUnplugARemoval)
{
    StartLibrary();
    Plug("phone1", "ehci0:3");
    // The link is looked up while the phone is plugged in and kept, because the removal is logged
    // under the same link once the phone is gone.
    std::string link = LinkOf("r9v", "pid_4a02");
    ASSERT_FALSE(link.empty());
    ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link)));
    EXPECT_TRUE(WaitForLog("CQTKSession::HandleDeviceNotification - Arrival"));
    Unplug("phone1");
    // The first line with this link was the arrival, so the second is the removal.
    EXPECT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link), 2));
    EXPECT_TRUE(WaitForLog("CQTKSession::HandleDeviceNotification - Removal"));
}

TEST_F(NotifyWindowTest, BroadcastsBecomePortAndInterfaceRecords)
{
    StartLibrary();
    // Frozen before the plug, or the thread would handle the records and the queue could be empty
    // when read.
    FreezeQueue();
    Plug("phone1", "ehci0:3");
    const CQTKDeviceNotification* port = nullptr;
    const CQTKDeviceNotification* r9v = nullptr;
    // The queue is read straight after Plug, with no wait: the test counts on the broadcasts
    // having been handled by the time it returns.
    for (const CQTKDeviceNotification* n : Queue()) {
        if (n->m_deviceType == DBT_DEVTYP_PORT) port = n;
        if (IsEqualGUID(n->m_interfaceClass, qtk::GUID_R9V_DEVICE_INTERFACE)) r9v = n;
    }
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->m_event, QTK_EVENT_ARRIVAL);
    EXPECT_STREQ(port->m_name.GetString(), "COM5");
    // A port broadcast names a port and carries no interface class, so the record's class stays
    // all zero. It is told from the others by its device type.
    EXPECT_TRUE(IsEqualGUID(port->m_interfaceClass, GUID{}));
    EXPECT_EQ(port->m_deviceId, QTK_NO_DEVICE_ID);
    EXPECT_FALSE(port->m_completionEvent);
    ASSERT_NE(r9v, nullptr);
    EXPECT_EQ(r9v->m_deviceType, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_NE(r9v->m_name.Find("\\\\?\\"), -1);

    // The arrivals stay in the frozen queue, so its size now marks where the removal records
    // begin.
    size_t arrivals = Queue().size();
    Unplug("phone1");
    ASSERT_GT(Queue().size(), arrivals);
    int portRemovals = 0;
    for (size_t i = arrivals; i < Queue().size(); ++i) {
        EXPECT_EQ(Queue()[i]->m_event, QTK_EVENT_REMOVAL);
        portRemovals += Queue()[i]->m_deviceType == DBT_DEVTYP_PORT ? 1 : 0;
    }
    // Counted, so that neither a lost port removal nor a doubled one goes by.
    EXPECT_EQ(portRemovals, 1);
}

TEST_F(NotifyWindowTest, DeviceChangeWithoutDataOrOfOtherKindsQueuesNothing)
{
    StartLibrary();
    FreezeQueue();
    HWND wnd = NotifyWindow();
    ASSERT_NE(wnd, nullptr);
    // Messages may have been logged already, so the later counts are compared with this one.
    int before = LogCount("CQTKUSBNotify::OnDeviceChange - WM_DEVICECHANGE");
    // A message without data is answered TRUE but returns before the log line, which is why the
    // count has not moved.
    EXPECT_EQ(SendMessageA(wnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), TRUE);
    EXPECT_EQ(LogCount("CQTKUSBNotify::OnDeviceChange - WM_DEVICECHANGE"), before);

    // A bare header is enough here: a volume is neither a port nor a device interface.
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof(volume);
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    LPARAM data = reinterpret_cast<LPARAM>(&volume);
    EXPECT_EQ(SendMessageA(wnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, data), TRUE);
    EXPECT_EQ(LogCount("CQTKUSBNotify::OnDeviceChange - DBT_DEVNODES_CHANGED"), 1);
    EXPECT_EQ(SendMessageA(wnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data), TRUE);
    EXPECT_EQ(SendMessageA(wnd, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, data), TRUE);
    // Three messages with data were sent since the first count: the node change, the arrival and
    // the query. The one without data does not count.
    EXPECT_EQ(LogCount("CQTKUSBNotify::OnDeviceChange - WM_DEVICECHANGE"), before + 3);
    EXPECT_EQ(LogCount("Adding device to the queue"), 0);
    EXPECT_TRUE(Queue().empty());
}

// In these cases 1 stands for the built-in controller's ports and 2 for the card's. Detect takes
// only its own kind and Ignore turns its own kind away: Detect=2 drops a phone at ehci0:3 and
// takes it at pccard:1.
TEST_F(NotifyWindowTest, WorkModesFilterArrivalsButNeverRemovals)
{
    platform::device::sim::SimControllerSpec pccard;
    pccard.name = "pccard";
    // The device-ID manager knows a root hub by "pci" in its parent's id, as a CardBus card's has.
    pccard.instanceId = "PCMCIA\\FOMA-Q7730-PCI\\5&1E2D3C4B&0";
    pccard.description = "FOMA Q7730 USB Host Controller";
    ASSERT_TRUE(m_api->AddController(pccard));
    struct Case {
        const char* ini;
        const char* where;
        bool handled;
    } cases[] = {
        {"", "ehci0:3", true},
        {"Ignore=1\r\n", "ehci0:3", false},
        {"Detect=2\r\n", "ehci0:3", false},
        {"Detect=1\r\n", "ehci0:3", true},
        {"Detect=2\r\n", "pccard:1", true},
        {"Ignore=2\r\n", "pccard:1", false},
        {"Detect=1\r\n", "pccard:1", false},
    };
    for (const Case& c : cases) {
        // Written anew for each case and before the start, so that each run of the library has
        // just one mode in force.
        WriteIni(std::string("[EXT_WORK_MODE]\r\n") + c.ini);
        StartLibrary();
        Plug("phone1", c.where);
        std::string link = LinkOf("r9v", "pid_4a02");
        // Both outcomes leave a line with the link, so an ignored phone is also waited for and not
        // just assumed after a pause.
        ASSERT_TRUE(WaitForLog(c.handled ? "HandleDeviceNotification - " + Shown(link)
                                         : "Ignored device (" + Shown(link) + ")"))
            << c.ini << c.where;
        Unplug("phone1");
        // A handled phone logs its link twice, for arrival and removal. An ignored one logs it
        // once, and that one line is the removal, which passed in spite of the mode.
        EXPECT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link), c.handled ? 2 : 1)) << c.ini << c.where;
        StopLibrary();
        NewLogSection();
    }
}

// Three chips run through one start of the library: with the blank-flash option off, with the
// option on and an endpoint that can be configured, and with the option on but no endpoint behind
// the interface. Only the second may be queued as an arrival.
TEST_F(NotifyWindowTest, TIBootROMArrivalIsQueuedOnlyAfterTheWorkerConfiguredIt)
{
    struct Case {
        const char* name;
        WORD pid;
        const char* kind;  // the endpoint behind the interface; none cannot be configured
        bool blankFlash;
        bool queued;
    } cases[] = {{"off", 0xd001, "bootrom", false, false},
                 {"configured", 0xd002, "bootrom", true, true},
                 {"refused", 0xd003, "", true, false}};
    // The second argument adds the chip's vendor to the list of known ones. Without it the chips
    // would count as foreign devices.
    WriteIni("[TI_OMAP_CHIPSETS]\r\nOMAP3430=1\r\n", "VID_1=vid_0451\r\n");
    StartLibrary();
    for (const Case& c : cases) {
        platform::device::sim::SimDeviceSpec rom;
        rom.name = c.name;
        rom.vid = 0x0451;
        rom.pid = c.pid;
        rom.product = "OMAP3430";
        auto& intf = rom.interfaces.emplace_back();
        platform::device::sim::InterfaceClassByName("r9v", intf.classes.emplace_back());
        intf.endpoint.kind = c.kind;
        intf.text = "pbi";
        intf.values.push_back(platform::device::sim::SimRegValue::Dword("NoSetConfiguration", 1));
        ASSERT_TRUE(m_api->DefineDevice(rom));
        // Set before the plug, since the option decides what happens to the arrival.
        CQTKSessionMgr::GetInstance()->EnableBlankFlashTIROM(c.blankFlash ? 1 : 0);
        NewLogSection();
        Plug(c.name, "ehci0:2");
        std::string link = LinkOf("r9v", "vid_0451");
        ASSERT_FALSE(link.empty());
        // With the option off there is no line to wait for, so that case relies on the short
        // pumping below to bring out an unwanted arrival.
        if (c.queued) {
            EXPECT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link))) << c.name;
        } else if (c.blankFlash) {
            EXPECT_TRUE(WaitForLog("CQTKUSBNotify::SetConfigurationTIROM - Failed to config")) << c.name;
        }
        testsupport::PumpFor(100);
        EXPECT_EQ(LogCount("Adding device to the queue"), 0) << c.name;
        // For the configured chip the count must be exactly 1: it is queued once, after its
        // configuration, and not also when the broadcast came in.
        EXPECT_EQ(LogCount("HandleDeviceNotification - " + Shown(link)), c.queued ? 1 : 0) << c.name;
        // The removal is queued as any other.
        Unplug(c.name);
        EXPECT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link), c.queued ? 2 : 1)) << c.name;
    }
    // The configured chip's public id was recorded beside the module.
    DeleteFileA((std::string(GetModuleFolder().GetString()) + "TIPublicID.txt").c_str());
}

// Stops through the supervisor directly. By the time the call returns, the window must be gone and
// all 15 registrations given back, as nothing below waits.
TEST_F(NotifyWindowTest, SupervisorStopEndsTheLoopAndGivesBackEverySlot)
{
    StartLibrary();
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    ASSERT_NE(NotifyWindow(), nullptr);
    EXPECT_EQ(mgr->GetNotifyWindow()->GetRegisteredSlotCount(), 15);
    EXPECT_EQ(m_api->LiveRegistrations(), 15);
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), QTK_OK);
    EXPECT_EQ(mgr->GetNotifyWindow(), nullptr);
    EXPECT_EQ(m_api->LiveRegistrations(), 0);
    // No thread had to be given up on after its wait ran out.
    EXPECT_EQ(LogCount("wait timeout"), 0);
    EXPECT_EQ(LogCount("m_pTermEvent triggered"), 1);
}

// The first class's registration is refused once or three times. After one refusal a later try
// succeeds. After three the window is expected to turn to watching every class, and the phone's
// removal must come through either way.
TEST_F(NotifyWindowTest, ARefusedRegistrationStillLetsTheScannedPhonesRemovalThrough)
{
    const struct {
        const char* name;
        int refusals;  // of the first class's registration (the maker's driver)
        bool allClasses;
    } cases[] = {{"refused once", 1, false}, {"refused for good", 3, true}};
    WriteIni("[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n");
    for (const auto& c : cases) {
        NewLogSection();
        // Plugged in before the start, so its arrival comes from the scan and does not depend on
        // the refused registration. Only the removal needs it.
        Plug("phone1", "ehci0:3");
        // The refusals are numbered by call, so they have to follow one another from the first: 1,
        // 2 and 3 use up the tries for the first class.
        for (int n = 1; n <= c.refusals; ++n)
            m_api->Faults().FailNth("RegisterDeviceNotificationA", n, ERROR_NOT_ENOUGH_MEMORY);
        std::vector<std::pair<WPARAM, LPARAM>> removals;
        m_app->onMessage = [&](UINT id, WPARAM wp, LPARAM lp) {
            if (id == WM_QTK_DEVICE_REMOVAL) removals.emplace_back(wp, lp);
        };
        StartLibrary();
        const std::string link = LinkOf("r9v", "pid_4a02");
        ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link))) << c.name;  // found by the scan
        // Waits until three notifications have been handled, so that the phone is taken in before
        // it is unplugged.
        ASSERT_TRUE(WaitForLog("|iNOTIFY| ->", 3)) << c.name;
        EXPECT_EQ(LogCount("Watching every interface class"), c.allClasses ? 1 : 0) << c.name;
        Unplug("phone1");
        ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link), 2)) << c.name;
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !removals.empty(); }, testsupport::kEventBoundMs)) << c.name;
        EXPECT_EQ(CQTKSessionMgr::GetInstance()->GetSessionByDeviceId(0), nullptr) << c.name;
        // The handler holds a reference to removals, which ends with this round.
        m_app->onMessage = nullptr;
        StopLibrary();
        EXPECT_EQ(m_api->LiveRegistrations(), 0) << c.name;
        // Clears the refusals so that the next round sets its own from the first call on.
        m_api->Faults().Reset();
    }
}

// The window's first registration waits (as on a loaded machine) past the start's bound: the start-up
// scan is left to the window, which scans once it listens. A phone that went meanwhile is never taken
// for present; the one that stayed is found.
TEST_F(NotifyWindowTest, AWindowThatListensLateScansItselfAndMissesNoDeparture)
{
    WriteIni("[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n");
    Plug("phone1", "ehci0:3");
    Plug("phone2", "ehci0:4");
    // Both links are looked up before phone2 is unplugged, since its own could not be found
    // afterwards.
    const std::string stays = LinkOf("r9v", "pid_4a02");
    const std::string goes = LinkOf("r9v", "pid_4a10");
    // Manual-reset events, not signalled at first: reached tells the test that the window is held,
    // and release lets it go on.
    UniqueHandle reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_api->Faults().HoldNth("RegisterDeviceNotificationA", 1, reached.get(), release.get());
    StartLibrary();
    // The start has returned although the first registration is still held, which is the late
    // window the test is about.
    ASSERT_EQ(WaitForSingleObject(reached.get(), testsupport::kEventBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(LogCount("CQTKSessionMgr::ScanForAllUSBDevices"), 0) << "scanned before the window listened";
    // No registration has succeeded yet, so no broadcast can tell the window of this departure.
    // Only a scan made later can get it right.
    Unplug("phone2");
    SetEvent(release.get());
    ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(stays))) << Log();
    EXPECT_EQ(LogCount("HandleDeviceNotification - " + Shown(goes)), 0) << Log();
    // Stopped before the events close at the end of the test, so no thread is still using them.
    StopLibrary();
    m_api->Faults().Reset();
}

TEST_F(NotifyWindowTest, AnUnregistrationThatFailsOnceIsTriedAgainNotForgotten)
{
    StartLibrary();
    // Set after the start, so that it meets the first unregistration of the stop.
    m_api->Faults().FailNth("UnregisterDeviceNotification", 1, ERROR_GEN_FAILURE);
    StopLibrary();
    // Zero shows that the slot whose first try failed was kept and tried again; a forgotten one
    // would leave a registration live.
    EXPECT_EQ(m_api->LiveRegistrations(), 0);
    // 31 is ERROR_GEN_FAILURE, the error set above. Once only: the second try succeeded.
    EXPECT_EQ(LogCount("CQTKUSBNotify::UnregisterNotification - Failed. Error = (31)"), 1);
}

}  // namespace
}  // namespace detectiontest
