// A phone unplugged while its port statuses are being applied: the connect retries of the change end
// at once and the removal is not held behind them (a program of its own: the statuses stay for the
// whole process).
#include "tests/blan/BlanEndToEnd.h"

#include <atomic>
#include <thread>

namespace {

using blantest::BlanEndToEnd;
using blantest::PhoneNet;

TEST_F(BlanEndToEnd, AnUnplugEndsTheConnectRetriesOfAPortStatusChange)
{
    // No service port: the default ports are used. The QC port is bound but refuses.
    ASSERT_TRUE(StartPeer("--no-service-port --service \"Corvalin Test Command=echo\""));
    const int refused = m_peer.Port("service-port");
    const int testCommand = m_peer.Port("Corvalin Test Command");
    StartLibrary(PhoneNet{}, "TEST_CMD_PORT=" + std::to_string(testCommand) + "\r\nTEST_CMD_PORT_STATUS=1\r\nQC_PORT=" +
                                 std::to_string(refused) + "\r\nQC_PORT_STATUS=0\r\npid_4a10=QC_PORT,5,2000\r\n");
    const QTKDeviceId id = WaitForArrivals(1);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);

    QTKBLANPortStatusList statuses;
    statuses.Add({QTK_INTF_TEST_COMMAND, testCommand, 1});
    statuses.Add({QTK_INTF_QC, refused, 1});
    const size_t mark = Log().size();
    std::atomic<ULONGLONG> returned{0};
    std::thread caller([&] {
        QTKSetBLANPortStaus(id, &statuses);
        returned = GetTickCount64();
    });
    const bool retrying = testsupport::PumpUntil(
        [&] {
            return Log().find("Can't connect to port (" + std::to_string(refused) + ")", mark) != std::string::npos;
        },
        testsupport::kEventBoundMs);
    const ULONGLONG unplugged = GetTickCount64();
    m_api->Unplug("phone1");
    const bool removed = testsupport::PumpUntil([&] { return !m_window.Received(WM_QTK_DEVICE_REMOVAL).empty(); },
                                                testsupport::kEventBoundMs);
    const ULONGLONG removal = GetTickCount64();
    caller.join();
    ASSERT_TRUE(retrying);
    ASSERT_TRUE(removed);
    // Five retries 2 s apart would hold both for about 10 s.
    EXPECT_LT(removal - unplugged, 3000u);
    EXPECT_LT(returned.load() - unplugged, 3000u);
}

}  // namespace
