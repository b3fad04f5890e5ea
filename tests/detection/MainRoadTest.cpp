// A phone's whole road: broadcast, queue, device-change thread, handler, session list, messages.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKMessages.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace detectiontest {
namespace {

using platform::device::sim::SimDeviceSpec;

struct Posted {
    UINT id;
    WPARAM deviceId;
    LPARAM type;
    bool operator==(const Posted&) const = default;
};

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
    for (size_t i = 0; i < classes.size(); ++i) {
        auto& intf = spec.interfaces.emplace_back();
        intf.number = static_cast<int>(i);
        platform::device::sim::InterfaceClassByName(classes[i], intf.classes.emplace_back());
    }
    return spec;
}

class MainRoadTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        m_app->onMessage = [this](UINT id, WPARAM wp, LPARAM lp) {
            for (UINT watched : {WM_QTK_DEVICE_PRECONNECT, WM_QTK_DEVICE_ARRIVAL, WM_QTK_MDMDEVICE_ARRIVAL,
                                 WM_QTK_DEVICE_REMOVAL, WM_QTK_DEVICE_PREDISCONNECT})
                if (id == watched)
                    m_posted.push_back({id, wp, lp});
        };
    }
    void TearDown() override
    {
        QTKSetInitMode(QTK_INITMODE_NORMAL);
        LibraryTest::TearDown();
    }
    void Define(const SimDeviceSpec& spec) { ASSERT_TRUE(m_api->DefineDevice(spec)); }
    bool WaitForPosted(size_t count)
    {
        return testsupport::PumpUntil([&] { return m_posted.size() >= count; }, 3000);
    }
    static CQTKSessionMgr& Mgr() { return *CQTKSessionMgr::GetInstance(); }

    std::vector<Posted> m_posted;
};

Posted Pre(WPARAM id) { return {WM_QTK_DEVICE_PRECONNECT, id, 0}; }
Posted Arr(WPARAM id, LPARAM type) { return {WM_QTK_DEVICE_ARRIVAL, id, type}; }
Posted Rem(WPARAM id, LPARAM type) { return {WM_QTK_DEVICE_REMOVAL, id, type}; }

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

    m_posted.clear();
    Unplug("cam");
    ASSERT_TRUE(WaitForPosted(2));
    // Windows removes the interfaces in its own order.
    EXPECT_THAT(m_posted, ::testing::UnorderedElementsAre(Rem(0, QTK_INTF_PTP), Rem(0, QTK_INTF_MSD)));
    ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
    CArray<QTKDeviceId> ids;
    EXPECT_EQ(Mgr().GetDeviceList(ids), QTK_ERR_DEVICE_NOT_FOUND);
}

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
    testsupport::PumpFor(100);
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP), Pre(1), Arr(1, QTK_INTF_PTP)}));
    EXPECT_TRUE(WaitForLog("Non Corvalin (\\\\?\\usb#vid_1234"));
    EXPECT_EQ(Mgr().GetSessionList().GetCount(), 2);
}

TEST_F(MainRoadTest, DualConfigurationAndTwoPlainSessionsBecomeOneCompositeWithOneId)
{
    const char* configurations[] = {"Corvalin CDC Configuration", "Corvalin Config"};
    for (int i = 0; i < 2; ++i) {
        const char* configuration = configurations[i];
        std::string name = "dual" + std::to_string(i);
        Define(GenericPhone(name.c_str(), 0x3c1e, 0x4b10, {"image", "disk"}, configuration));
        StartLibrary();
        m_posted.clear();
        Plug(name.c_str(), "ehci0:2");
        // Removals broadcast by other test programs reach this window too: count only arrivals.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                return std::count_if(m_posted.begin(), m_posted.end(),
                                     [](const Posted& p) { return p.id != WM_QTK_DEVICE_REMOVAL; }) >= 4;
            },
            3000))
            << configuration;
        for (const Posted& p : m_posted)
            if (p.id != WM_QTK_DEVICE_REMOVAL) {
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
        NewLogSection();
    }
}

TEST_F(MainRoadTest, InitModeOneHoldsAnArrivalUntilItIsApproved)
{
    Define(GenericPhone("cam", 0x3c1e, 0x4b01, {"image"}));
    QTKSetInitMode(QTK_INITMODE_APPROVE);
    StartLibrary();
    Plug("cam", "ehci0:3");
    std::string link = LinkOf("image", "pid_4b01");
    ASSERT_TRUE(WaitForLog("Ignored device (" + link + ")"));
    testsupport::PumpFor(100);
    EXPECT_TRUE(m_posted.empty());

    // The application approves the id and has the interface looked at again.
    QTKNotifyStruct again{};
    CString name = link.c_str();
    again.symbolicName = name.GetString();
    platform::device::sim::InterfaceClassByName("image", again.interfaceClass);
    again.deviceId = 0;
    EXPECT_EQ(Mgr().ProcessDevice(0, &again, 2000), QTK_OK);
    ASSERT_TRUE(WaitForPosted(2));
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP)}));
}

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
        while (!gone && static_cast<LONG>(end - GetTickCount()) > 0) {
            QTKHandle handles[4] = {};
            CString names[4];
            int count = 4;
            BYTE buffer[16];
            DWORD length = sizeof(buffer);
            Mgr().ReadData(0, 1, 2, buffer, length, 10, 0);
            gone = Mgr().GetAllInterface(0, handles, names, count) == QTK_ERR_DEVICE_NOT_FOUND;
            ++calls;
        }
    });
    testsupport::PumpFor(50);
    Unplug("cam");
    user.join();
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
    SimDeviceSpec phone;
    phone.name = "tcmd";
    phone.vid = 0x3c1e;
    phone.pid = 0x4c01;
    phone.product = "Corvalin Phone";
    phone.configuration = "TCMD+MCU logging+DSP logging";
    auto& intf = phone.interfaces.emplace_back();
    intf.text = "Corvalin Test Command";
    intf.endpoints = {{0x81, 2, 512, 0}, {0x01, 2, 512, 0}};
    intf.endpoint.kind = "driver";
    platform::device::sim::InterfaceClassByName("r9v", intf.classes.emplace_back());
    Define(phone);
    StartLibrary();
    Plug("tcmd", "ehci0:3");
    // Until the session factory makes USB driver sessions, the handler can only refuse the phone.
    std::string link = LinkOf("r9v", "pid_4c01");
    ASSERT_TRUE(WaitForLog("HandleDeviceNotification - " + link));
    if (WaitForLog("CQTKUSBSession is not available", 1, 300))
        GTEST_SKIP() << "the session factory makes no USB driver session yet";
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            for (const Posted& p : m_posted)
                if (p.id == WM_QTK_DEVICE_ARRIVAL) return true;
            return false;
        },
        3000));
    QTKHandle handle = QTK_INVALID_HANDLE;
    ASSERT_EQ(Mgr().FindInterfaceHandle(0, "Corvalin_Test_Command", handle), QTK_OK);
    ASSERT_NE(handle, QTK_INVALID_HANDLE);

    std::atomic<int> result{-1};
    std::atomic<bool> inRead{false};
    std::thread reader([&] {
        BYTE buffer[64];
        DWORD length = sizeof(buffer);
        inRead = true;
        result = Mgr().ReadData(0, handle, 2, buffer, length, 2500, 0);
    });
    testsupport::PumpUntil([&] { return inRead.load(); }, 1000);
    testsupport::PumpFor(100);  // the read is pending on the phone
    DWORD start = GetTickCount();
    Unplug("tcmd");
    reader.join();
    EXPECT_NE(result.load(), QTK_OK);
    EXPECT_LT(GetTickCount() - start, 2500u);
    ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    EXPECT_EQ(Mgr().GetSessionByDeviceId(0), nullptr);
}

}  // namespace
}  // namespace detectiontest
