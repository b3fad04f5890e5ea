// Init mode 1: a device is processed only once approved; hub records always pass.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceClasses.h"

using namespace arrivaltest;

namespace {

class Approvals : public ArrivalTest {
protected:
    void TearDown() override
    {
        QTKSetInitMode(QTK_INITMODE_NORMAL);
        ArrivalTest::TearDown();
    }
};

TEST_F(Approvals, InitModeOneHoldsDevicesUntilApproved)
{
    CQTKDeviceNotification record;
    record.m_event = QTK_EVENT_ARRIVAL;
    record.m_interfaceClass = qtk::GUID_R9V_DEVICE_INTERFACE;
    record.m_name = "\\\\?\\usb#vid_3c1e&pid_4a02#1#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";
    EXPECT_TRUE(mgr->IsDeviceToBeProcessed(record));  // normal mode processes everything

    QTKSetInitMode(QTK_INITMODE_APPROVE);
    // Without a device-ID manager the record gets no id, and no id was ever approved.
    EXPECT_FALSE(mgr->IsDeviceToBeProcessed(record));
    EXPECT_EQ(mgr->ProcessDevice(QTK_NO_DEVICE_ID, nullptr, 0), 0);
    EXPECT_TRUE(mgr->IsDeviceToBeProcessed(record));
    EXPECT_EQ(mgr->IgnoreDevice(QTK_NO_DEVICE_ID, nullptr, 0), 0);
    EXPECT_FALSE(mgr->IsDeviceToBeProcessed(record));

    CQTKDeviceNotification hub;
    hub.m_interfaceClass = qtk::GUID_DEVINTERFACE_USB_HUB;
    EXPECT_TRUE(mgr->IsDeviceToBeProcessed(hub));
}

}  // namespace
