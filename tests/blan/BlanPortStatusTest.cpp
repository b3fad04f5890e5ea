// Port statuses set for a phone close the connections of the services left out and connect the
// others again (a program of its own: the statuses stay for the whole process).
#include "tests/blan/BlanEndToEnd.h"

namespace {

using blantest::BlanEndToEnd;
using blantest::PhoneNet;

constexpr const char* kTestCommand = "Corvalin Test Command";

TEST_F(BlanEndToEnd, PortStatusesCloseServicesAndReconnectOthers)
{
    ASSERT_TRUE(StartPeer("--service \"Corvalin Test Command=echo\" --service \"QC Interface=echo\""));
    StartLibrary(PhoneNet{}, "TEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\n");
    const QTKDeviceId id = WaitForArrivals(2);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);

    // Only the test-command service: the QC connection closes, its record stays without a socket.
    QTKBLANPortStatusList statuses;
    statuses.Add({QTK_INTF_TEST_COMMAND, m_peer.Port(kTestCommand), 1});
    EXPECT_EQ(QTKSetBLANPortStaus(id, &statuses), QTK_OK);
    EXPECT_EQ(Handle(id, "QC Interface"), QTK_INVALID_HANDLE);
    EXPECT_EQ(Exchange(id, Handle(id, kTestCommand), "still here"), "still here");

    // The QC service alone: the test-command connection closes and QC is connected again.
    statuses.Add({QTK_INTF_QC, m_peer.Port("QC Interface"), 2});
    EXPECT_EQ(QTKSetBLANPortStaus(id, &statuses), QTK_OK);
    EXPECT_EQ(Handle(id, kTestCommand), QTK_INVALID_HANDLE);
    const QTKHandle again = Handle(id, "QC Interface");
    ASSERT_NE(again, QTK_INVALID_HANDLE);
    EXPECT_EQ(Exchange(id, again, "back"), "back");

    // A service that cannot be connected any more is reported.
    statuses.RemoveAll();
    statuses.Add({QTK_INTF_FLASH, 1, 1});
    EXPECT_EQ(QTKSetBLANPortStaus(id, &statuses), QTK_ERR_BLAN_RECONNECT);
    statuses.RemoveAll();
    EXPECT_EQ(QTKSetBLANPortStaus(kNotBlan, &statuses), QTK_ERR_DEVICE_NOT_FOUND);
}

}  // namespace
