// Port statuses set for every device before the library starts decide the services of the network
// phones that arrive later (a program of its own: the statuses stay for the whole process).
#include "tests/blan/BlanEndToEnd.h"

namespace {

using blantest::BlanEndToEnd;

TEST_F(BlanEndToEnd, StatusesForEveryDeviceBeforeStartDecideTheServices)
{
    ASSERT_TRUE(StartPeer("--service \"Corvalin Test Command=echo\" --service \"QC Interface=echo\""));
    QTKBLANPortStatusList statuses;
    statuses.Add({QTK_INTF_QC, m_peer.Port("QC Interface"), 1});
    ASSERT_EQ(QTKSetBLANPortStaus(QTK_NO_DEVICE_ID, &statuses), QTK_OK);
    StartLibrary(blantest::PhoneNet{}, "TEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\n");
    const QTKDeviceId id = WaitForArrivals(1);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    testsupport::PumpFor(300);
    EXPECT_EQ(Types(WM_QTK_DEVICE_ARRIVAL), (std::vector<LPARAM>{QTK_INTF_QC}));
    EXPECT_EQ(Exchange(id, Handle(id, "QC Interface"), "qc only"), "qc only");
    // After the start a status for every device is refused.
    EXPECT_EQ(QTKSetBLANPortStaus(QTK_NO_DEVICE_ID, &statuses), QTK_ERR_INVALID_PARAMETER);
}

}  // namespace
