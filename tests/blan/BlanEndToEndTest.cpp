// A network phone end to end through the public entry points: its adapter over the simulated tree,
// its services served by tools/blanpeer.exe on loopback, from arrival to data and removal, which
// also releases its test-command instance.
#include "tcutil/TCIInterface.h"
#include "tests/blan/BlanEndToEnd.h"

namespace {

using blantest::BlanEndToEnd;
using blantest::PhoneNet;

constexpr const char* kTestCommand = "Corvalin Test Command";

std::string TableStatus(QTKDeviceId id)
{
    char name[256] = {};
    return TCIGetTableName(id, name, sizeof(name));
}

TEST_F(BlanEndToEnd, PhoneFoundAtStartArrivesWithEveryListedServiceAndLeavesWithThem)
{
    // The list comes in 7-byte pieces: read once, it would give no service at all.
    ASSERT_TRUE(
        StartPeer("--split 7 --service \"Corvalin Test Command=echo\" --service \"QC Interface=echo\" "
                  "--service \"Corvalin Flash=echo\""));
    PhoneNet net;
    net.dhcpReady = 2;
    StartLibrary(net, "TEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\n");
    const QTKDeviceId id = WaitForArrivals(2);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    EXPECT_EQ(Types(WM_QTK_DEVICE_ARRIVAL), (std::vector<LPARAM>{QTK_INTF_TEST_COMMAND, QTK_INTF_QC}));
    ASSERT_EQ(m_window.Received(WM_QTK_BLAN_DEVICE_ENUMERATION).size(), 1u);
    const auto pre = m_window.Received(WM_QTK_DEVICE_PRECONNECT);
    ASSERT_EQ(pre.size(), 1u);
    EXPECT_EQ(pre[0].wParam, id);
    EXPECT_TRUE(m_window.Received(WM_QTK_DEVICE_PREDISCONNECT).empty());

    CString address;
    EXPECT_EQ(QTKGetBLANDeviceIPAddress(id, &address), QTK_OK);
    EXPECT_EQ(address, "127.0.0.1");
    int port = 0;
    EXPECT_EQ(QTKGetBLANDevicePortNumber(id, "Corvalin_Test_Command", &port), QTK_OK);
    EXPECT_EQ(port, m_peer.Port(kTestCommand));
    EXPECT_EQ(QTKGetBLANDevicePortNumber(id, "Corvalin Flash", &port), QTK_ERR_INTERFACE_NOT_FOUND);
    QTKDeviceId idCopy = id;
    std::uint32_t info[2] = {};
    EXPECT_EQ(QTKGetDevConnectivityInfo(&idCopy, info), QTK_OK);
    EXPECT_EQ(info[0], static_cast<std::uint32_t>(QTK_SESSION_BLAN));
    EXPECT_EQ(info[1], static_cast<std::uint32_t>(QTK_CONNECTION_TCP));
    EXPECT_EQ(Exchange(id, Handle(id, kTestCommand), "TAVX ping"), "TAVX ping");
    EXPECT_EQ(Exchange(id, Handle(id, "QC Interface"), "diag"), "diag");

    m_window.Clear();
    ASSERT_TRUE(m_api->Unplug("phone1"));
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return Types(WM_QTK_DEVICE_REMOVAL).size() >= 2; }, testsupport::kEventBoundMs));
    EXPECT_EQ(Types(WM_QTK_DEVICE_REMOVAL), (std::vector<LPARAM>{QTK_INTF_TEST_COMMAND, QTK_INTF_QC}));
    for (const auto& m : m_window.Received(WM_QTK_DEVICE_REMOVAL)) EXPECT_EQ(m.wParam, id);
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return QTKGetBLANDeviceIPAddress(id, &address) == QTK_ERR_DEVICE_NOT_FOUND; },
                               testsupport::kEventBoundMs));
}

TEST_F(BlanEndToEnd, TestCommandsTravelAsTavxPacketsOnThePhonesConnection)
{
    ASSERT_TRUE(StartPeer("--tc 39=0102 --tc 22=silent --service \"Corvalin Test Command=tavx\""));
    PhoneNet net;
    net.dhcpReady = 2;
    StartLibrary(net, "TEST_CMD_PORT_STATUS=1\r\n[TEST COMMAND]\r\nTCIExternal=0\r\n");
    const QTKDeviceId id = WaitForArrivals(1);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    const QTKHandle handle = Handle(id, kTestCommand);
    CString table;
    EXPECT_EQ(QTKGetTCITableName(id, &table), QTK_OK);
    EXPECT_EQ(table, "#2013");
    const BYTE all[] = {0xFF, 0xFF};
    BYTE reply[16] = {};
    int length = sizeof(reply);
    ASSERT_EQ(QTKSendCommand(id, handle, "VERSION", all, 2, reply, &length, id, 2), QTK_OK);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x02);
    // A restarting phone drops its connection without an answer: that is its success.
    length = sizeof(reply);
    EXPECT_EQ(QTKSendCommand(id, handle, "RESTART", nullptr, 0, reply, &length, id, 1), QTK_OK);
    EXPECT_NE(Log().find("Poll request from BLAN device timeout, socket closed"), std::string::npos);

    // The deleted session takes its test-command instance with it.
    ASSERT_TRUE(m_api->Unplug("phone1"));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return TableStatus(id) == "13001,TCI instance not found,1"; },
                                       testsupport::kEventBoundMs));
}

TEST_F(BlanEndToEnd, PhoneWithoutItsServicePortUsesTheDefaultPorts)
{
    ASSERT_TRUE(StartPeer("--no-service-port --service \"Corvalin Test Command=echo\""));
    PhoneNet net;
    net.plugged = false;
    StartLibrary(net, "TEST_CMD_PORT=" + std::to_string(m_peer.Port(kTestCommand)) +
                          "\r\nTEST_CMD_PORT_STATUS=1\r\npid_4a10=TEST_CMD_PORT,2,50\r\n");
    ASSERT_TRUE(m_api->Plug("phone1", "ehci0:2"));
    const QTKDeviceId id = WaitForArrivals(1);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    EXPECT_EQ(Types(WM_QTK_DEVICE_ARRIVAL), (std::vector<LPARAM>{QTK_INTF_TEST_COMMAND}));
    EXPECT_EQ(Exchange(id, Handle(id, kTestCommand), "RESTART"), "RESTART");
    EXPECT_NE(Log().find("Cannot get port numbers through SERVICE_PORT. Using default port numbers."),
              std::string::npos);
}

TEST_F(BlanEndToEnd, PhoneWithNoServiceAtAllIsDropped)
{
    ASSERT_TRUE(StartPeer("--no-service-port --service \"Corvalin Test Command=echo\""));
    StartLibrary(PhoneNet{}, "TEST_CMD_PORT_STATUS=1\r\n");  // no default port configured
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_window.Received(WM_QTK_DEVICE_PREDISCONNECT).empty(); },
                                       testsupport::kEventBoundMs));
    EXPECT_TRUE(m_window.Received(WM_QTK_DEVICE_ARRIVAL).empty());
    EXPECT_EQ(m_window.Received(WM_QTK_DEVICE_PREDISCONNECT)[0].wParam,
              m_window.Received(WM_QTK_DEVICE_PRECONNECT)[0].wParam);
    EXPECT_NE(Log().find("|hBLAN| - No interface present/added"), std::string::npos);
}

TEST_F(BlanEndToEnd, WritesToAPhoneThatStopsReadingFailWithinTheirTimeout)
{
    ASSERT_TRUE(StartPeer("--service \"Corvalin Test Command=sink\""));
    StartLibrary(PhoneNet{}, "TEST_CMD_PORT_STATUS=1\r\n");
    const QTKDeviceId id = WaitForArrivals(1);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    std::vector<BYTE> big(16u << 20, 0x42);
    DWORD length = static_cast<DWORD>(big.size());
    EXPECT_NE(QTKWriteData(id, Handle(id, kTestCommand), 2, big.data(), &length, 300), QTK_OK);
    BYTE reply[8];
    length = sizeof(reply);
    EXPECT_EQ(QTKReadData(id, Handle(id, kTestCommand), 2, reply, &length, 200), QTK_ERR_TIMEOUT);
}

TEST_F(BlanEndToEnd, APhoneWaitingForItsNetworkHoldsUpNoOtherPhone)
{
    ASSERT_TRUE(StartPeer("--service \"Corvalin Test Command=echo\""));
    PhoneNet net;
    net.plugged = false;
    net.dhcpReady = 6;  // its address comes after six DHCP polls, 500 ms apart
    net.sections =
        "[device tc]\nvid = 3c1e\npid = 4c30\nproduct = Corvalin Phone\n"
        "configuration = TCMD+MCU logging+DSP logging\n[interface tc.0]\nclass = ff\n"
        "string = Corvalin Test Command\nendpoints = 81:bulk:512, 01:bulk:512\nclasses = r9v\nkind = driver\n";
    StartLibrary(net, "TEST_CMD_PORT_STATUS=1\r\n");
    const size_t mark = Log().size();
    auto polls = [&] {
        const std::string text = Log();
        size_t count = 0;
        for (size_t at = text.find("GetAdapterInfo retry count", mark); at != std::string::npos;
             at = text.find("GetAdapterInfo retry count", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(m_api->Plug("phone1", "ehci0:2"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return polls() >= 1; }, testsupport::kEventBoundMs));
    ASSERT_TRUE(m_api->Plug("tc", "ehci0:3"));
    ASSERT_NE(WaitForArrivals(1), QTK_NO_DEVICE_ID);
    // The driver phone went by while the network phone waited, under an id of its own.
    const WPARAM blan = m_window.Received(WM_QTK_DEVICE_PRECONNECT)[0].wParam;
    EXPECT_NE(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[0].wParam, blan);
    EXPECT_LT(polls(), 6u);
    // The network phone then arrives, after every one of its polls.
    ASSERT_NE(WaitForArrivals(2), QTK_NO_DEVICE_ID);
    EXPECT_EQ(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[1].wParam, blan);
    EXPECT_GE(polls(), 6u);
}

TEST_F(BlanEndToEnd, StopEndsEachWaitOfAnArrivalAtOnce)
{
    // Its services' ports are bound but never listen: every connect is refused.
    ASSERT_TRUE(StartPeer("--no-service-port --service \"Corvalin Test Command=echo\""));
    const std::string refused = std::to_string(m_peer.Port("service-port"));
    struct Case {
        const char* wait;
        int readyWaitMs;
        int dhcpReady;
        std::string keys;
        std::string waitingLine;
    };
    const Case cases[] = {
        {"ready wait", 60000, 0, "", "ms for device ready..."},
        {"DHCP retries", 0, 1000000, "Init_Retry_Count=600\r\n", "GetAdapterInfo retry count = (599)"},
        {"connect retries", 0, 0, "TEST_CMD_PORT=" + refused + "\r\npid_4a10=TEST_CMD_PORT,1000,1000\r\n",
         "Can't connect to port (" + refused + ")"},
    };
    for (const Case& c : cases) {
        PhoneNet net;
        net.plugged = false;
        net.dhcpReady = c.dhcpReady;
        m_readyWaitMs = c.readyWaitMs;
        StartLibrary(net, "TEST_CMD_PORT_STATUS=1\r\n" + c.keys);
        // The log file holds earlier lines: only what follows the plug counts.
        const size_t mark = Log().size();
        ASSERT_TRUE(m_api->Plug("phone1", "ehci0:2"));
        auto since = [&] {
            const std::string text = Log();
            return text.size() > mark ? text.substr(mark) : std::string();
        };
        ASSERT_TRUE(testsupport::PumpUntil([&] { return since().find(c.waitingLine) != std::string::npos; },
                                           testsupport::kEventBoundMs))
            << c.wait;
        const ULONGLONG start = GetTickCount64();
        QTKUninitialize();
        EXPECT_LT(GetTickCount64() - start, 5000u) << c.wait;  // the supervisor waits 15 s, then terminates
        EXPECT_EQ(since().find("wait timeout"), std::string::npos) << c.wait;
        EXPECT_TRUE(m_window.Received(WM_QTK_DEVICE_ARRIVAL).empty()) << c.wait;
        platform::device::SetApi(nullptr);
    }
}

}  // namespace
