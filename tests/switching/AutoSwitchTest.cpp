// Automatic switches on the device-change thread: an arriving configuration that AUTO_SWITCH names
// is switched, its interface announced or not as PostIntermediateIntf says, and the new configuration
// arrives under the same id; the rules of the sequence and its result codes.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListIterator.h"

#include <vector>

namespace switchtest {
namespace {

const std::vector<LPARAM> kNormalTypes = {QTK_INTF_TEST_COMMAND, QTK_INTF_PTP, QTK_INTF_MTP, QTK_INTF_MSD};
constexpr std::int32_t kAllow = 0x10000000;

class AutoSwitch : public SwitchTest {
protected:
    // The request that the sequence, as the AUTO_SWITCH key of the cdrom phone (id 0), makes for
    // its MSD interface; the iterator keeps the phone's session alive; none without a session.
    std::unique_ptr<CQTKSessionListIterator> ReadSequence(const char* sequence, CQTKSwitchRequest& request)
    {
        WriteSwitchIni("", std::string("[AUTO_SWITCH]\r\npid_4b22=") + sequence + "\r\n");
        std::unique_ptr<CQTKSessionListIterator> it = Mgr().GetDeviceIterator(QTKDeviceId{0});
        if (it) CQTKUSBConfigMgr::GetInstance()->GetAutoSwitchSequence(QTK_INTF_MSD, it->GetSession(), request);
        return it;
    }
};

// Nothing but preconnects and arrivals of the device, from the given position on.
bool OnlyArrivalsOf(const std::vector<Posted>& posted, size_t from, WPARAM id)
{
    for (size_t i = from; i < posted.size(); ++i)
        if (posted[i].deviceId != id || (posted[i] != Pre(id) && posted[i].id != Arr(id, 0).id)) return false;
    return true;
}

TEST_F(AutoSwitch, ThePhoneIsSwitchedAndComesBackUnderTheSameId)
{
    const struct {
        const char* post;
        std::vector<Posted> first;
    } cases[] = {
        {"0", {Pre(0), Rem(0, QTK_INTF_MSD)}},
        {"1", {Pre(0), Arr(0, QTK_INTF_MSD), Rem(0, QTK_INTF_MSD)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.post);
        WriteSwitchIni(std::string("PostIntermediateIntf=") + c.post + "\r\n", "[AUTO_SWITCH]\r\npid_4b22=1,18,8\r\n");
        StartLibrary(13, kAllow);
        ForgetPosted();
        Plug("cdrom", "ehci0:6");
        ASSERT_TRUE(WaitForPosted(c.first.size() + 8));  // and the new configuration's four interfaces
        EXPECT_EQ(std::vector<Posted>(m_posted.begin(), m_posted.begin() + c.first.size()), c.first)
            << ::testing::PrintToString(m_posted);
        EXPECT_TRUE(OnlyArrivalsOf(m_posted, c.first.size(), 0)) << ::testing::PrintToString(m_posted);
        EXPECT_EQ(LogCount("intf = (18), target = (8)"), 1);
        EXPECT_EQ(LogCount("|SWITCH| - QTK error = (0)"), 1);
        Unplug("normal");
        ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
        StopLibrary();
        NewLogSection();
    }
}

TEST_F(AutoSwitch, ModeTwoAnnouncesTheSwitchedTypeAndWithoutModeOneNothingSwitches)
{
    const struct {
        std::int32_t switchMode;
        const char* sequence;
        Posted announced;
    } cases[] = {
        {kAllow, "2", Arr(0, QTK_INTF_SWITCHED)},
        {kAllow, "0,18,8", Arr(0, QTK_INTF_MSD)},
        {0, "1,18,8", Arr(0, QTK_INTF_MSD)},  // the tray program's switch mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        WriteSwitchIni("", std::string("[AUTO_SWITCH]\r\npid_4b22=") + c.sequence + "\r\n");
        StartLibrary(13, c.switchMode);
        ASSERT_TRUE(PlugAndWait("cdrom", 6, 2));
        testsupport::PumpFor(400);
        EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), c.announced}));
        EXPECT_EQ(LogCount("|SWITCH| - ("), 0);
        Unplug("cdrom");
        ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
        StopLibrary();
        NewLogSection();
    }
}

TEST_F(AutoSwitch, TheTargetsAreTriedInTurnUntilOneSwitches)
{
    WriteSwitchIni("", "[AUTO_SWITCH]\r\npid_4b22=1,18,3,8,255,14\r\n");
    StartLibrary(13, kAllow);
    Plug("cdrom", "ehci0:6");
    ASSERT_TRUE(WaitForArrivals(0, kNormalTypes));
    EXPECT_EQ(LogCount("intf = (18), target = (3)"), 1);
    EXPECT_EQ(LogCount("intf = (18), target = (8)"), 1);
    EXPECT_EQ(LogCount("target = (14)"), 0);  // 255 ends the list
    EXPECT_EQ(LogCount("SCSIPASSTHRU - WaitForSingleObject error"), 1);
}

// Only the device-change thread sees the old interface leave: it must not wait for that itself.
TEST_F(AutoSwitch, ASwitchOnTheDeviceChangeThreadDoesNotWaitForTheLeave)
{
    WriteSwitchIni("ModeSwitchTimeOut=4000\r\n", "[AUTO_SWITCH]\r\npid_4b22=1,18,8\r\n");
    StartLibrary(13, kAllow);
    Plug("cdrom", "ehci0:6");
    EXPECT_TRUE(WaitForArrivals(0, kNormalTypes, testsupport::kEventBoundMs));
    EXPECT_EQ(LogCount("|SWITCH| - QTK error = (0)"), 1);
    EXPECT_EQ(LogCount("|SWITCH| - QTK error = (177)"), 0);
}

TEST_F(AutoSwitch, ADriverInterfaceInAnUnknownConfigurationIsSentToConfigurationEight)
{
    Define(
        "[device fake]\nvid = 3c1e\npid = 4b27\nserial = SW0001\nconfiguration = Fake Config\n"
        "[interface fake.0]\nclass = ff\nstring = Corvalin Test Command\nclasses = r9v\nkind = driver\n"
        "set.switch.8 = normal\n");
    StartLibrary();
    ForgetPosted();
    Plug("fake", "ehci0:6");
    ASSERT_TRUE(WaitForArrivals(0, kNormalTypes));
    EXPECT_TRUE(WaitForLog("|hR9V| - Fake configuration."));
    EXPECT_TRUE(OnlyArrivalsOf(m_posted, 0, 0)) << ::testing::PrintToString(m_posted);
}

TEST_F(AutoSwitch, SwitchSequencesAnswerByTheirMode)
{
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("cdrom", 6, 2));
    QTKSetSwitchMode(kAllow, 0);
    const struct {
        const char* sequence;
        QTKResultCode result;
    } cases[] = {
        {"0,18,8", QTK_ERR_NO_SWITCH},
        {"2,18,8", QTK_ERR_SWITCH_MODE_2},
        {"7,18,8", QTK_ERR_SWITCH_FAILED},
        {"1", QTK_ERR_SWITCH_FAILED},  // no targets
        {"1,18,8", QTK_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        CQTKSwitchRequest request;
        std::unique_ptr<CQTKSessionListIterator> it = ReadSequence(c.sequence, request);
        ASSERT_TRUE(it);
        EXPECT_EQ(CQTKUSBConfigMgr::GetInstance()->SwitchUSBConfig(it->GetSession(), request), c.result);
    }
}

TEST_F(AutoSwitch, EmptyFieldsOfASequenceCountAsZero)
{
    StartLibrary();
    ASSERT_TRUE(PlugAndWait("cdrom", 6, 2));
    QTKSetSwitchMode(kAllow, 0);
    const struct {
        const char* sequence;
        int mode;
        int param;
        std::vector<DWORD> targets;
    } cases[] = {
        {"1,,8", 1, 0, {8}},
        {"1, 18 ,, 8", 1, 18, {8}},  // an empty target is none, not the flash target 0
        {"1,18,8,", 1, 18, {8}},
        {"1,18,3,255,8", 1, 18, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        CQTKSwitchRequest request;
        ASSERT_TRUE(ReadSequence(c.sequence, request));
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(static_cast<int>(request.param), c.param);
        EXPECT_EQ(std::vector<DWORD>(request.targets.begin(), request.targets.end()), c.targets);
    }
}

}  // namespace
}  // namespace switchtest
