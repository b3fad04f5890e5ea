// QTKSwitchToRecoveryMode: the phone model behind its own host controller gets the recovery sequence
// through the controller's private request once its port has gone; each refusal has its code.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKApi.h"
#include "platform/simphone/SimSwitchEndpoint.h"

#include <vector>

namespace switchtest {
namespace {

using platform::device::sim::Bytes;
using platform::device::sim::SimSwitchEndpoint;

// The controller and the phone's two modes: with its port, and in recovery without it.
std::string Controller(const char* onSwitch, const char* hubDescription = "USB Root Hub")
{
    return std::string(
               "[controller foma]\ninstance = PCI\\VEN_10CF&DEV_2001\\3&1&0&10\n"
               "description = FOMA Q7730 USB Host Controller\nports = 2\nhubdescription = ") +
           hubDescription + "\nkind = switch\nset.switchfrom = fomaphone\nset.switch.128 = " + onSwitch +
           "\n"
           "[device fomaphone]\nvid = 04c5\npid = 1170\n[interface fomaphone.0]\nclasses = comport\n"
           "friendly = FOMA Q7730 Modem (COM9)\n"
           "[device fomarec]\nvid = 04c5\npid = 1171\n[interface fomarec.0]\nclasses = generic\n";
}

Bytes Block(DWORD a, DWORD b, DWORD c)
{
    Bytes bytes;
    for (DWORD v : {a, b, c})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    return bytes;
}

class Recovery : public SwitchTest {
protected:
    std::shared_ptr<SimSwitchEndpoint> ControllerEndpoint()
    {
        return Endpoint<SimSwitchEndpoint>("hostcontroller", "ven_10cf");
    }
    std::vector<Bytes> Blocks(const SimSwitchEndpoint& controller)
    {
        std::vector<Bytes> blocks;
        for (const auto& r : controller.Requests()) {
            EXPECT_EQ(r.code, SimSwitchEndpoint::kIoctlHostController);
            blocks.push_back(r.input);
        }
        return blocks;
    }
};

TEST_F(Recovery, ThePhoneGetsTheSequenceOnceItsPortHasGone)
{
    Define(Controller("fomarec"));
    StartLibrary();
    Plug("fomaphone", "foma:1");
    auto controller = ControllerEndpoint();
    ASSERT_TRUE(controller);
    EXPECT_EQ(QTKSwitchToRecoveryMode(), QTK_OK);
    EXPECT_EQ(Blocks(*controller), (std::vector<Bytes>{Block(128, 2, 10000), Block(192, 0, 128), Block(192, 0, 64)}));
    EXPECT_TRUE(WaitForLog("CQTKSessionMgr::QTKSwitchToRecoveryMode - Successfully sent Recovery Command"));
    EXPECT_TRUE(LinkOf("comport", "pid_1170").empty());
}

TEST_F(Recovery, APhoneWithoutItsPortGetsOnlyTheClosingBlocks)
{
    Define(Controller("fomarec"));
    StartLibrary();
    auto controller = ControllerEndpoint();
    ASSERT_TRUE(controller);
    EXPECT_EQ(QTKSwitchToRecoveryMode(), QTK_OK);
    EXPECT_EQ(Blocks(*controller), (std::vector<Bytes>{Block(192, 0, 128), Block(192, 0, 64)}));
}

// The port never goes: the wait ends after its time with failure, polling at a pace, not spinning.
TEST_F(Recovery, APortThatStaysEndsTheSequenceWithFailure)
{
    Define(Controller("stay"));
    StartLibrary();
    Plug("fomaphone", "foma:1");
    auto controller = ControllerEndpoint();
    ASSERT_TRUE(controller);
    m_api->Faults().Reset();
    DWORD start = GetTickCount();
    EXPECT_EQ(QTKSwitchToRecoveryMode(), QTK_ERR_FAILED);
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_LE(m_api->Faults().Calls("SetupDiGetClassDevsA"), 20);
    EXPECT_EQ(Blocks(*controller), std::vector<Bytes>{Block(128, 2, 10000)});
}

TEST_F(Recovery, NoControllerOrAControllerInFlashModeIsRefused)
{
    StartLibrary();
    EXPECT_EQ(QTKSwitchToRecoveryMode(), QTK_ERR_HCD_DETECTION);
    EXPECT_TRUE(WaitForLog("CQTKSessionMgr::QTKSwitchToRecoveryMode - Failed HCD Detection"));
    Define(Controller("fomarec", "Corvalin Flash Interface"));
    EXPECT_EQ(QTKSwitchToRecoveryMode(), QTK_ERR_ALREADY_FLASH);
    EXPECT_TRUE(ControllerEndpoint()->Requests().empty());
}

}  // namespace
}  // namespace switchtest
