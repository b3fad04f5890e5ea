// The session manager's start-up: what the scan queues, in which order, and what the flags leave out.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/core/QTKSessionMgr.h"

namespace detectiontest {
namespace {

using StartupScanTest = LibraryTest;

TEST_F(StartupScanTest, PhonePluggedBeforeInitialisationIsQueuedByTheScan)
{
    Plug("phone1", "ehci0:3");
    Plug("foreign", "ehci0:4");
    StartLibrary();
    std::string link = LinkOf("r9v", "pid_4a02");
    ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + Shown(link)));
    EXPECT_TRUE(WaitForLog("CQTKSession::HandleDeviceNotification - Arrival"));
    ASSERT_TRUE(WaitForLog("GUID[1] = ad498944"));  // the scan's last class: a late window scans after the start
    std::string log = Log();
    // Scan order; the foreign device's driver interface is not counted.
    const char* order[] = {"ff242124, size = (0)",
                           "2c7089aa, size = (1)",
                           "f0f93469",
                           "86e0d1e0, size = (1)",
                           "377a488a",
                           "633df81d",
                           "43102f77",
                           "4e1e1e15, size = (1)",
                           "f33fdc04",
                           "53f56307",
                           "6bdd1fc6",
                           "4d1e55b2",
                           "f72fe0d4",
                           "ad498944"};
    size_t at = log.find("CQTKSessionMgr::ScanForAllUSBDevices");
    ASSERT_NE(at, std::string::npos);
    for (const char* step : order) {
        at = log.find(std::string("GUID[1] = ") + step, at);
        ASSERT_NE(at, std::string::npos) << step;
    }
    EXPECT_EQ(LogCount("HandleDeviceNotification - " + Shown("\\\\?\\usb#vid_1234")), 0);
}

TEST_F(StartupScanTest, FlagsAndSwitchModeDecideWhatStartsAndWhatIsScanned)
{
    Plug("phone1", "ehci0:3");
    struct Case {
        std::uint32_t flags;
        std::int32_t switchMode;
        bool window;
        bool scan;
        bool modemScan;
    } cases[] = {
        {13, 0, true, true, true},
        {13, 0x10000003, true, true, false},
        {13 | 16, 0, false, false, false},
        {2, 0, true, false, false},
    };
    for (const Case& c : cases) {
        StartLibrary(c.flags, c.switchMode);
        CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
        ASSERT_NE(mgr, nullptr);
        // A window that was late at the start (a loaded machine) makes itself and scans afterwards.
        if (c.window) {
            EXPECT_TRUE(testsupport::PumpUntil(
                [&] {
                    return mgr->GetNotifyWindow() != nullptr && m_api->LiveRegistrations() == 15 &&
                           (!c.scan || LogCount("GUID[1] = ad498944") == 1);  // the scan's last class
                },
                testsupport::kEventBoundMs))
                << c.flags;
        }
        EXPECT_EQ(mgr->GetNotifyWindow() != nullptr, c.window) << c.flags;
        EXPECT_EQ(m_api->LiveRegistrations(), c.window ? 15 : 0) << c.flags;
        EXPECT_EQ(LogCount("ScanForAllUSBDevices"), c.scan ? 1 : 0) << c.flags;
        EXPECT_EQ(LogCount("GUID[1] = 2c7089aa"), c.modemScan ? 1 : 0) << c.flags;
        EXPECT_EQ(CQTKSessionMgr::GetPostIntermediateIntf(), 0);
        StopLibrary();
        EXPECT_EQ(CQTKSessionMgr::GetInstance(), nullptr);
        NewLogSection();
    }
}

}  // namespace
}  // namespace detectiontest
