// Switches an application asks for (QTKSwitchUSBConfig): the request each method sends, byte for byte,
// the phone leaving and its target interface arriving under the same id (also when the log window's thread
// asks), and each failure's code.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "tests/api/ApiThreadRoads.h"
#include "platform/simphone/SimDriverEndpoint.h"
#include "platform/simphone/SimSwitchEndpoint.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace switchtest {
namespace {

using platform::device::sim::Bytes;
using platform::device::sim::SimAction;
using platform::device::sim::SimSwitchEndpoint;

const std::vector<LPARAM> kNormalTypes = {QTK_INTF_TEST_COMMAND, QTK_INTF_PTP, QTK_INTF_MTP, QTK_INTF_MSD};

Bytes ScsiSwitch(BYTE target)
{
    SCSI_PASS_THROUGH spt{};
    spt.Length = sizeof(spt);
    spt.CdbLength = 13;
    spt.DataIn = 1;
    spt.TimeOutValue = 5;
    spt.Cdb[0] = 0xD6;
    spt.Cdb[10] = target;
    Bytes bytes(sizeof(spt));
    std::memcpy(bytes.data(), &spt, sizeof(spt));
    return bytes;
}

// The phone's configuration with the test-command interface and the three that switch by request.
class ApplicationSwitch : public SwitchTest {
protected:
    void PlugNormal(const char* device = "normal")
    {
        StartLibrary();
        ForgetPosted();
        Plug(device, "ehci0:3");
        ASSERT_TRUE(WaitForArrivals(0, kNormalTypes));
        m_posted.clear();
    }
};

TEST_F(ApplicationSwitch, EachMethodSendsItsRequestAndTheTargetInterfaceArrivesUnderTheSameId)
{
    const struct {
        const char* switchName;
        const char* endpointClass;
        DWORD code;
        Bytes input;
    } cases[] = {
        {"Corvalin PTP Interface", "image", SimSwitchEndpoint::kIoctlImaging, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                               0, 0, 3, 0, 0, 0, 1, 0, 0, 0}},
        {"Corvalin MTP Interface", "generic", SimSwitchEndpoint::kIoctlVendorRequest, {0x40, 1, 0, 0, 3, 0, 0, 0, 0}},
        {"Corvalin MSD Interface", "disk", SimSwitchEndpoint::kIoctlScsiPassThrough, ScsiSwitch(3)},
    };
    StartLibrary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switchName);
        ForgetPosted();
        Plug("normal", "ehci0:3");
        ASSERT_TRUE(WaitForArrivals(0, kNormalTypes));
        m_posted.clear();
        auto phone = Endpoint<SimSwitchEndpoint>(c.endpointClass, "pid_4b20");
        ASSERT_TRUE(phone);
        EXPECT_EQ(QTKSwitchUSBConfig(0, 3, c.switchName, "Corvalin DSP Logger"), QTK_OK);
        ASSERT_EQ(phone->Requests().size(), 1u);
        EXPECT_EQ(phone->Requests()[0].code, c.code);
        EXPECT_EQ(phone->Requests()[0].input, c.input);
        // The old configuration left (announced), the logger came as the same phone.
        ASSERT_TRUE(WaitForArrivals(0, {QTK_INTF_DSP_LOGGER}));
        EXPECT_EQ(m_posted.front().id, WM_QTK_DEVICE_REMOVAL) << ::testing::PrintToString(m_posted);
        QTKHandle logger = QTK_INVALID_HANDLE;
        EXPECT_EQ(QTKFindInterfaceHandle(0, "Corvalin DSP Logger", &logger), QTK_OK);
        Unplug("logger");
        ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
        NewLogSection();
    }
}

// The log window's thread asks for the switch: the library's threads log the phone's leave and its
// target's arrival to that window while the call waits for them, and the call's wait takes those lines.
TEST_F(ApplicationSwitch, TheLogWindowsThreadSwitchesAndItsTargetInterfaceArrives)
{
    WriteSwitchIni("InterfaceTimeout=20000\r\n");
    PlugNormal();
    ASSERT_TRUE(Endpoint<SimSwitchEndpoint>("image", "pid_4b20"));
    apitest::roads::LogWindowThread window;
    window.Run("setting the log window", [&] { QTKSetLoggerHandle(window.Handle()); });
    QTKResultCode switched = -1;
    window.Run("a switch on the log window's thread",
               [&] { switched = QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", "Corvalin DSP Logger"); });
    EXPECT_EQ(switched, QTK_OK);
    EXPECT_GT(window.Lines("CQTKUSBNotify::OnDeviceChange"), 0);
    window.Run("clearing the log window", [] { QTKSetLoggerHandle(nullptr); });
}

TEST_F(ApplicationSwitch, TestCommandInterfaceSwitchesByVendorRequestOnTheDriver)
{
    PlugNormal();
    auto driver = Endpoint<platform::device::sim::SimDriverEndpoint>("r9v", "pid_4b20");
    ASSERT_TRUE(driver);
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin Test Command", "Corvalin DSP Logger"), QTK_OK);
    EXPECT_EQ(driver->Switch().Requested(), std::vector<unsigned>{3});
}

// An interface the current configuration lacks: the phone is switched (through its first interface
// that takes the target) and the caller gets the interface of the configuration that comes back.
TEST_F(ApplicationSwitch, AnInterfaceHandleOfAnotherConfigurationIsFetchedBySwitching)
{
    PlugNormal();
    auto driver = Endpoint<platform::device::sim::SimDriverEndpoint>("r9v", "pid_4b20");
    ASSERT_TRUE(driver);
    QTKHandle logger = QTK_INVALID_HANDLE;
    EXPECT_EQ(QTKGetInterfaceHandle(0, "Corvalin_DSP_Logger", &logger), QTK_OK);
    EXPECT_NE(logger, QTK_INVALID_HANDLE);
    EXPECT_EQ(driver->Switch().Requested(), std::vector<unsigned>{3});
    QTKHandle again = QTK_INVALID_HANDLE;
    EXPECT_EQ(QTKFindInterfaceHandle(0, "Corvalin DSP Logger", &again), QTK_OK);
    EXPECT_EQ(again, logger);
}

// The old configuration leaves while the switch still waits for it to: every interface whose
// arrival was announced has its removal announced, however busy the phone is.
TEST_F(ApplicationSwitch, EveryAnnouncedInterfaceOfTheLeavingConfigurationIsRemovedToo)
{
    // Both waits end at their events; the bounds are for a phone that never leaves or never comes back.
    WriteSwitchIni("ModeSwitchTimeOut=60000\r\nInterfaceTimeout=60000\r\n");
    PlugNormal();
    QTKHandle logger = QTK_INVALID_HANDLE;
    ASSERT_EQ(QTKGetInterfaceHandle(0, "Corvalin_DSP_Logger", &logger), QTK_OK);
    ASSERT_TRUE(WaitForArrivals(0, {QTK_INTF_DSP_LOGGER}));
    for (LPARAM type : kNormalTypes)
        EXPECT_NE(std::find(m_posted.begin(), m_posted.end(), Rem(0, type)), m_posted.end())
            << type << " " << ::testing::PrintToString(m_posted);
}

// The phone comes back in a configuration without the interface asked for, leaves again and comes back
// with it, as a phone that boots through a mode of its own does: the caller's wait goes on through all
// of it and ends with the interface.
TEST_F(ApplicationSwitch, APhoneThatComesBackThroughAnotherConfigurationBringsTheInterface)
{
    WriteSwitchIni("InterfaceTimeout=30000\r\n");
    Define(
        "[device wander]\nvid = 3c1e\npid = 4b28\nserial = SW0003\nproduct = Corvalin Phone\n"
        "configuration = Corvalin Config\n[interface wander.0]\nclass = ff\nstring = Corvalin Test Command\n"
        "classes = r9v\nkind = driver\nset.switch.3 = wanderdisk\n"
        "[device wanderdisk]\nvid = 3c1e\npid = 4b29\nserial = SW0003\nproduct = Corvalin Phone\n"
        "[interface wanderdisk.0]\nclass = 08\nclasses = disk\nkind = switch\n"
        "[device wanderlog]\nvid = 3c1e\npid = 4b2a\nserial = SW0003\nproduct = Corvalin Phone\n"
        "configuration = Corvalin Config\n[interface wanderlog.0]\nclass = ff\nstring = Corvalin DSP Logger\n"
        "classes = r9v\nkind = driver\n");
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("wander", 5, 2));
    std::atomic<QTKResultCode> result{QTK_ERR_FAILED};
    QTKHandle handle = QTK_INVALID_HANDLE;
    std::thread caller([&] { result = QTKGetInterfaceHandle(0, "Corvalin_DSP_Logger", &handle); });
    const bool back = WaitForArrivals(0, {QTK_INTF_MSD});
    Unplug("wanderdisk");
    Plug("wanderlog", "ehci0:5");
    caller.join();
    ASSERT_TRUE(back) << ::testing::PrintToString(m_posted);
    EXPECT_EQ(result.load(), QTK_OK);
    QTKHandle found = QTK_INVALID_HANDLE;
    EXPECT_EQ(QTKFindInterfaceHandle(0, "Corvalin DSP Logger", &found), QTK_OK);
    EXPECT_EQ(handle, found);
}

TEST_F(ApplicationSwitch, APhoneWithASwitchParentIsSwitchedThroughIt)
{
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("parent", 4, 4));
    auto parent = Endpoint<SimSwitchEndpoint>("switchparent", "pid_4b23");
    auto image = Endpoint<SimSwitchEndpoint>("image", "pid_4b23");
    ASSERT_TRUE(parent && image);
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", "Corvalin DSP Logger"), QTK_OK);
    ASSERT_EQ(parent->Requests().size(), 1u);
    EXPECT_EQ(parent->Requests()[0].code, SimSwitchEndpoint::kIoctlSwitchParent);
    EXPECT_EQ(parent->Requests()[0].input, Bytes{3});
    EXPECT_TRUE(image->Requests().empty());
}

TEST_F(ApplicationSwitch, FailuresAnswerTheirCodesAndLeaveThePhoneAlone)
{
    WriteSwitchIni("InterfaceTimeout=300\r\n");
    PlugNormal();
    auto image = Endpoint<SimSwitchEndpoint>("image", "pid_4b20");
    ASSERT_TRUE(image);
    // A target the phone does not know, an interface the phone lacks.
    EXPECT_EQ(QTKSwitchUSBConfig(0, 5, "Corvalin PTP Interface", ""), QTK_ERR_SWITCH_FAILED);
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin Flash", ""), QTK_ERR_SWITCH_FAILED);
    // A request that never completes is cancelled after the method's wait (the one set here, well
    // short of the library's own).
    CQTKSwitchTimings shortWait = CQTKUSBConfigMgr::Timings();
    shortWait.methodWaitMs = 1000;
    CQTKUSBConfigMgr::SetTimings(shortWait);
    image->Behaviour().Set("switch", 0, SimAction::Never());
    DWORD start = GetTickCount();
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", ""), QTK_ERR_SWITCH_FAILED);
    EXPECT_LT(GetTickCount() - start, CQTKSwitchTimings{}.methodWaitMs);
    EXPECT_TRUE(WaitForLog("ImagingIO - WaitForSingleObject error (0x102)"));
    EXPECT_EQ(image->Requests().size(), 2u);
    testsupport::PumpFor(300);
    EXPECT_TRUE(m_posted.empty());
    EXPECT_NE(Mgr().GetSessionByDeviceId(0), nullptr);

    // The switch goes, but the interface waited for is not in the new configuration.
    image->Behaviour().Clear();
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", "Corvalin MCU Data Logger"),
              QTK_ERR_INTERFACE_TIMEOUT);
}

TEST_F(ApplicationSwitch, APhoneThatDoesNotLeaveWithinModeSwitchTimeOutAnswers177)
{
    Define(
        "[device stayer]\nvid = 3c1e\npid = 4b24\nconfiguration = Corvalin Config\n"
        "[interface stayer.0]\nclass = 06\nclasses = image\nkind = switch\nset.switch.3 = stay\n");
    WriteSwitchIni("ModeSwitchTimeOut=300\r\n");
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("stayer", 5, 2));
    DWORD start = GetTickCount();
    EXPECT_EQ(QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", ""), QTK_ERR_INTERFACE_TIMEOUT);
    EXPECT_GE(GetTickCount() - start, 250u);
    EXPECT_TRUE(WaitForLog("|SWITCH| - Registered switch event for " + Shown(LinkOf("image", "pid_4b24"))));
}

// The phone answers, then leaves while the caller is held before it looks at the answer: the leave
// must still count. The answer comes from the phone's own thread (the request is pending), the caller
// is held in the seam once it is in, and the phone is unplugged only then: the same order on any machine.
TEST_F(ApplicationSwitch, ALeaveBeforeTheCallerTakesTheAnswerIsNotLost)
{
    Define(
        "[device early]\nvid = 3c1e\npid = 4b25\nconfiguration = Corvalin Config\n"
        "[interface early.0]\nclass = 06\nclasses = image\nkind = switch\nset.switch.3 = stay\n"
        "set.switchanswer = 1\n");
    WriteSwitchIni("ModeSwitchTimeOut=60000\r\n");
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("early", 5, 2));
    UniqueHandle reached(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_api->Faults().HoldNth("GetOverlappedResult", 1, reached.get(), release.get());
    std::atomic<QTKResultCode> result{QTK_ERR_FAILED};
    std::thread caller([&] { result = QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", ""); });
    const bool held = WaitForSingleObject(reached.get(), 60000) == WAIT_OBJECT_0;
    if (held) Unplug("early");
    const std::string signalled = "|SWITCH| - Signaled switch event for " + Shown("\\\\?\\usb#vid_3c1e&pid_4b25");
    const bool counted = held && WaitForLog(signalled, 1, 60000);
    SetEvent(release.get());
    caller.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(counted);
    EXPECT_EQ(result.load(), QTK_OK);
    EXPECT_EQ(LogCount(signalled), 1);
}

TEST_F(ApplicationSwitch, OnlyOneOfConcurrentSwitchesOfAPhoneGoesTheOthersAnswer178)
{
    Define(
        "[device slow]\nvid = 3c1e\npid = 4b26\nconfiguration = Corvalin Config\n"
        "[interface slow.0]\nclass = 06\nclasses = image\nkind = switch\nset.switch.3 = stay\n"
        "set.switchanswer = 300\n");
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("slow", 5, 2));
    auto image = Endpoint<SimSwitchEndpoint>("image", "pid_4b26");
    ASSERT_TRUE(image);
    constexpr int kCallers = 6;
    UniqueHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> results[3] = {};  // ok, busy, other
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            WaitForSingleObject(go.get(), 5000);
            QTKResultCode r = QTKSwitchUSBConfig(0, 3, "Corvalin PTP Interface", "");
            ++results[r == QTK_OK ? 0 : r == QTK_ERR_DEVICE_BUSY ? 1 : 2];
        });
    Sleep(100);
    SetEvent(go.get());
    for (auto& t : callers) t.join();
    EXPECT_EQ(results[0].load(), 1);
    EXPECT_EQ(results[1].load(), kCallers - 1);
    EXPECT_EQ(results[2].load(), 0);
    EXPECT_EQ(image->Requests().size(), 1u);
    EXPECT_FALSE(Mgr().GetSessionByDeviceId(0)->IsBusy());
}

}  // namespace
}  // namespace switchtest
