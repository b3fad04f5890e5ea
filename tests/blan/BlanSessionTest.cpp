// The BLAN session over a simulated adapter: the adapter wait, the phone's and the host's addresses,
// the service list from the stored statuses and the default ports, retry settings, and reads and
// writes over real loopback sockets.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "platform/win/UniqueSocket.h"
#include "tests/blan/BlanScenario.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = platform::device::sim;
using blantest::PhoneNet;

// Gives each test Winsock, a scratch folder with its own settings file, and a log. A test writes
// its settings with WriteIni, builds the simulated tree and the session with Phone, and then calls
// Initialize where it needs the adapter. Phone can be called again in the same test and replaces
// both the tree and the session.
class BlanSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        m_dir = std::make_unique<testsupport::ScratchDir>("blans");
        CQTKSettings::SetIniFilePath(m_dir->Path());
        // The settings file must exist before the log is configured, because it holds the logging
        // level and the flush setting. The tests read the log back while it is still open.
        WriteIni("");
        qtk::log::GetOrCreateAndConfigure();
    }
    void TearDown() override
    {
        // The session goes before the device API it was made over, and the API is unregistered
        // before it is destroyed, so the global pointer never refers to a dead object. Winsock is
        // released last, after the session's sockets can no longer be in use.
        m_session.reset();
        platform::device::SetApi(nullptr);
        m_api.reset();
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
        WSACleanup();
    }
    void WriteIni(const std::string& extra)
    {
        // The whole file is written anew, so a case does not inherit the keys of the case before
        // it. The extra text follows the logging section and therefore has to bring its own
        // section header.
        ASSERT_TRUE(testsupport::WriteFileText(
            m_dir->File("QTK.ini"),
            "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra));
    }
    // A fresh tree with the phone plugged, and a session made for its network interface.
    void Phone(const PhoneNet& net)
    {
        // The same order as in TearDown: the old session first, then the registration, and only
        // then the old API, which the assignment below destroys.
        m_session.reset();
        platform::device::SetApi(nullptr);
        m_api = std::make_unique<sim::SimDeviceApi>();
        std::string error;
        // A gtest ASSERT returns from the current function and needs it to return void, which is
        // why Phone reports through assertions and not through a result.
        ASSERT_TRUE(m_api->LoadScenarioText(blantest::BlanTree(net), &error)) << error;
        platform::device::SetApi(m_api.get());
        GUID ndis{};
        sim::InterfaceClassByName("ndis", ndis);
        CStringArray links;
        qtk::usb::ListPresentInterfaces(ndis, nullptr, links);
        // Only the interface phone1.0 carries the ndis class in the tree. A second link would make
        // the choice of links[0] arbitrary.
        ASSERT_EQ(links.GetSize(), 1);
        // Lower case matters to AdapterLookupFailures, which replaces a piece of the adapter GUID
        // inside this link by its lower-case spelling.
        m_link = CString(links[0]).MakeLower();
        m_session = std::make_unique<CQTKBlanSocketSession>(m_link);
    }
    int Initialize(QTKDeviceId id = 1)
    {
        // The product id is the key under which the settings hold the values of this phone, such
        // as pid_4a10 in the RNDIS section. The device id selects the stored port statuses, so a
        // test that stores some passes an id of its own.
        QTKDeviceSessionInfo info;
        info.symbolicName = m_link;
        info.deviceId = id;
        info.productId = "pid_4a10";
        info.sessionType = QTK_SESSION_BLAN;
        return m_session->Initialize(info);
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    static std::vector<std::pair<QTKInterfaceType, int>> Listed(CQTKBlanSocketSession& s)
    {
        std::vector<std::pair<QTKInterfaceType, int>> out;
        // The order of the services is kept, so the comparisons check it too. In the expected
        // lists 2 is the test command, 6 is flash and 21 is QC.
        for (const QTKBLANService& service : s.GetServices()) out.emplace_back(service.type, service.port);
        return out;
    }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<sim::SimDeviceApi> m_api;
    std::unique_ptr<CQTKBlanSocketSession> m_session;
    CString m_link;
};

TEST_F(BlanSession, InitializeWaitsForTheAdaptersDhcpServer)
{
    // With dhcpReady 2 the adapter answers twice without its DHCP server. The default retry count
    // outlasts that, while Init_Retry_Count=1 runs out first and Initialize reports that DHCP is
    // not ready.
    const struct {
        int dhcpReady;
        const char* ini;
        int result;
    } cases[] = {
        {0, "", QTK_OK},
        {2, "", QTK_OK},
        {2, "[BLAN]\r\nInit_Retry_Count=1\r\n", QTK_ERR_DHCP_NOT_READY},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        PhoneNet net;
        net.dhcpReady = c.dhcpReady;
        Phone(net);
        EXPECT_EQ(Initialize(), c.result) << c.dhcpReady << " " << c.ini;
    }
    const std::string log = Log();
    // The count goes down with each miss, so the two misses of the second case leave 59 and 58 in
    // the log.
    EXPECT_NE(log.find("GetAdapterInfo retry count = (59)"), std::string::npos);
    EXPECT_NE(log.find("GetAdapterInfo retry count = (58)"), std::string::npos);
    EXPECT_NE(log.find("GetAdapterInfo failed. Error = (99)"), std::string::npos);
    // The last good one: the PC side of the adapter as GetAdaptersInfo gave it.
    Phone(PhoneNet{});
    ASSERT_EQ(Initialize(), QTK_OK);
    const QTKHostAdapterInfo& host = m_session->GetHostAdapter();
    EXPECT_EQ(host.adapterName, blantest::kAdapterGuid);
    // The bytes are written in hex without leading zeros and end with a line feed:
    // 02-1e-3c-00-00-01 becomes 2-1e-3c-0-0-1.
    EXPECT_EQ(host.macAddress, "2-1e-3c-0-0-1\n");
    EXPECT_EQ(host.index, 14);
    EXPECT_EQ(host.dhcpEnabled, 1);
    ASSERT_EQ(host.ipAddresses.GetSize(), 1);
    EXPECT_EQ(host.ipAddresses[0], "127.0.0.2");
    EXPECT_EQ(host.dhcpServer, "127.0.0.1");
    EXPECT_EQ(m_session->GetNetType(), CQTKBlanSocketSession::NET_RNDIS);
    // This is the index of the string descriptor from which an RNDIS phone's address is read; the
    // string.4 cases further down depend on it.
    EXPECT_EQ(m_session->GetUSBIndex(), 4);
}

TEST_F(BlanSession, AdapterLookupFailures)
{
    Phone(PhoneNet{});
    QTKHostAdapterInfo host;
    EXPECT_EQ(m_session->GetHostAdapterInfo("", host), QTK_ERR_INVALID_PARAMETER);
    CString other = m_link;
    // The link stays well formed but names a GUID that no adapter has, so the lookup itself fails
    // and not the check of its argument.
    other.Replace("6e1a1b2c", "7e1a1b2c");
    EXPECT_EQ(m_session->GetHostAdapterInfo(other, host), QTK_ERR_DEVICE_NOT_FOUND);
    // The fault hits one call only. The same lookup succeeds right after it, which shows that a
    // failure is not remembered.
    m_api->Faults().FailNth("GetAdaptersInfo", 1, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(m_session->GetHostAdapterInfo(m_link, host), QTK_ERR_ADAPTER_INFO);
    EXPECT_EQ(m_session->GetHostAdapterInfo(m_link, host), QTK_OK);
}

TEST_F(BlanSession, PhoneAddressFromTheAdapterByNetType)
{
    const struct {
        const char* service;
        bool dhcp;
        const char* host;
        const char* ini;
        const char* phone;
    } cases[] = {
        {"usb_rndis", true, "127.0.0.2", "", "127.0.0.1"},
        {"usb_rndis", false, "127.0.0.2", "[RNDIS]\r\npid_4a10=127.0.0.9, static\r\n", "127.0.0.9"},
        {"usb_rndis", false, "127.0.0.2", "", ""},
        {"Corvalin_NA", true, "127.0.0.2", "", "127.0.0.3"},
        {"Corvausbnet", true, "127.0.0.255", "", "127.0.0.0"},
        {"cvlether", true, "127.0.0.2", "", ""},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        PhoneNet net;
        net.service = c.service;
        net.dhcp = c.dhcp;
        net.hostAddress = c.host;
        Phone(net);
        // Initialize succeeds even where no phone address can be found; the address is then simply
        // empty.
        ASSERT_EQ(Initialize(), QTK_OK) << c.service;
        EXPECT_EQ(m_session->GetDeviceIPAddress(), c.phone) << c.service << " " << c.host;
    }
    EXPECT_NE(Log().find("Unknown service string (cvlether)"), std::string::npos);
}

TEST_F(BlanSession, PhoneAddressFromItsStringsOrTheDriversRegistryValue)
{
    // Each case adds the name of the driver's key and the closing bracket. The value is found
    // under Corvalin_NA, Corvalin_NA USBLAN and Corvalin alike.
    const std::string usbLan = "[registry HKLM\\SYSTEM\\CurrentControlSet\\Services\\USBLAN\\";
    const struct {
        const char* service;
        std::string deviceLines;
        std::string sections;
        const char* ini;
        int result;
        const char* ip;
    } cases[] = {
        {"usb_rndis", "string.4 = IP:127.0.0.5\n", "", "", QTK_OK, "127.0.0.5"},
        {"usb_rndis", "string.4 = 127.0.0.6\n", "", "", QTK_OK, "127.0.0.6"},
        // No string at index 4: an RNDIS phone gives up at once, whatever the registry holds.
        {"usb_rndis", "string.4 =\n", usbLan + "Corvalin_NA]\nvalue.NetworkLIP = hex:7f 00 00 01\n", "",
         QTK_ERR_BLAN_IP, ""},
        {"Corvalin_NA", "string.1 =\n", usbLan + "Corvalin_NA]\nvalue.NetworkLIP = hex:c0 a8 10 01\n", "", QTK_OK,
         "192.168.16.2"},
        {"Corvalin_NA", "string.1 =\n", usbLan + "Corvalin_NA USBLAN]\nvalue.NetworkLIP = hex:c0 a8 10 ff\n", "",
         QTK_OK, "192.168.16.0"},
        {"Corvalin_NA", "string.1 =\n", usbLan + "Corvalin]\nvalue.NetworkLIP = hex:7f 00 00 01 00 00\n",
         "[BLAN]\r\nipoffset=4\r\n", QTK_OK, "127.0.0.5"},
        {"Corvalin_NA", "string.1 =\n", usbLan + "Corvalin]\nvalue.NetworkLIP = hex:7f 00 00 00 00 00\n",
         "[BLAN]\r\nipoffset=-1\r\n", QTK_OK, "127.0.0.255"},
        {"Corvalin_NA", "string.1 =\n", usbLan + "Corvalin]\nvalue.NetworkLIP = hex:7f 00\n", "", QTK_ERR_BLAN_IP, ""},
        {"Corvalin_NA", "string.1 =\n", "", "", QTK_ERR_BLAN_IP, ""},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        PhoneNet net;
        net.service = c.service;
        net.deviceLines = c.deviceLines;
        net.sections = c.sections;
        Phone(net);
        ASSERT_EQ(Initialize(), QTK_OK) << c.deviceLines << c.sections;
        // The preset text shows that a failed lookup empties the result instead of leaving an old
        // address in it.
        CString ip = "stale";
        EXPECT_EQ(m_session->GetIPAddress(m_link, ip), c.result) << c.deviceLines << c.sections;
        EXPECT_EQ(ip, c.ip) << c.deviceLines << c.sections;
    }
    EXPECT_NE(Log().find("GetIPAddress - Cannot find key (SYSTEM\\CurrentControlSet\\Services\\USBLAN\\Corvalin_NA)"),
              std::string::npos);
}

TEST_F(BlanSession, HostAddressFromTheAdaptersTcpipKey)
{
    // With DHCP the adapter has one leased address. A static adapter can hold several, and the
    // first of the list is taken. The lookup needs only the GUID, so the session is not
    // initialized here.
    const struct {
        bool dhcp;
        const char* addresses;
        const char* expected;
    } cases[] = {{true, "127.0.0.2", "127.0.0.2"}, {false, "127.0.0.7, 127.0.0.8", "127.0.0.7"}};
    for (const auto& c : cases) {
        PhoneNet net;
        net.dhcp = c.dhcp;
        net.hostAddress = c.addresses;
        Phone(net);
        EXPECT_EQ(m_session->GetHostIPAddressFromRegistry(blantest::kAdapterGuid), c.expected);
    }
    EXPECT_EQ(m_session->GetHostIPAddressFromRegistry("{00000000-0000-0000-0000-000000000000}"), "");
}

TEST_F(BlanSession, DefaultPortsAreTakenByTheirStatus)
{
    const std::string ports = "[BLAN]\r\nTEST_CMD_PORT=4001\r\nQC_PORT=4002\r\nFLASH_PORT=4003\r\n";
    // Status 1 takes a default port, and a Port-4003=1 line does the same for the service with
    // that port number. Status 2 takes its service alone: QC with 2 drops the test command and
    // flash, although both have 1. Status 3 leaves the service out. The result does not follow the
    // order of the settings: flash comes before QC in the second case.
    const struct {
        std::string ini;
        std::vector<std::pair<QTKInterfaceType, int>> services;
    } cases[] = {
        {ports + "TEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\n", {{2, 4001}, {21, 4002}}},
        {ports + "TEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\nPort-4003=1\r\n", {{2, 4001}, {6, 4003}, {21, 4002}}},
        {ports + "TEST_CMD_PORT_STATUS=1\r\nFLASH_PORT_STATUS=1\r\nQC_PORT_STATUS=2\r\n", {{21, 4002}}},
        {ports + "TEST_CMD_PORT_STATUS=3\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        PhoneNet net;
        net.service = "Corvalin_NA";  // a phone that is never asked
        Phone(net);
        ASSERT_EQ(Initialize(), QTK_OK);
        EXPECT_TRUE(m_session->GetServiceInfo("127.0.0.3"));
        EXPECT_EQ(Listed(*m_session), c.services) << c.ini;
        // Asking again gives the same list, not the list twice.
        EXPECT_TRUE(m_session->GetServiceInfo("127.0.0.3"));
        // GetServiceInfo has to empty the old list before it fills it, since a session can ask
        // more than once.
        EXPECT_EQ(Listed(*m_session), c.services) << c.ini;
    }
    int port = 0;
    // The last case left the list empty, so no name can be found. Names are passed here with
    // underscores in place of the spaces.
    EXPECT_EQ(m_session->GetPortNumber("QC_Interface", port), QTK_ERR_INTERFACE_NOT_FOUND);
    EXPECT_EQ(port, 0);
}

TEST_F(BlanSession, StoredStatusesOfTheDeviceReplaceThePhonesList)
{
    // The default port differs from the stored one, 4001 against 5001, so the port in the result
    // tells which source was used.
    WriteIni("[BLAN]\r\nTEST_CMD_PORT=4001\r\nTEST_CMD_PORT_STATUS=1\r\n");
    Phone(PhoneNet{});
    constexpr QTKDeviceId kId = 700;  // a device of its own: the statuses stay for the whole process
    ASSERT_EQ(Initialize(kId), QTK_OK);
    QTKBLANPortStatusList statuses;
    statuses.Add({QTK_INTF_TEST_COMMAND, 5001, 1});
    statuses.Add({QTK_INTF_FLASH, 5003, 3});
    statuses.Add({QTK_INTF_QC, 5002, 1});
    // The statuses are stored by device id and not in the session object, so the existing session
    // sees them at its next GetServiceInfo.
    ASSERT_TRUE(CQTKBlanSocketSession::SetBLANPortStaus(kId, statuses));
    EXPECT_TRUE(m_session->GetServiceInfo("127.0.0.1"));
    EXPECT_EQ(Listed(*m_session), (std::vector<std::pair<QTKInterfaceType, int>>{{2, 5001}, {21, 5002}}));
    int port = 0;
    EXPECT_EQ(m_session->GetPortNumber("Corvalin_Test_Command", port), QTK_OK);
    EXPECT_EQ(port, 5001);
    statuses.RemoveAll();
    statuses.Add({QTK_INTF_TEST_COMMAND, 5001, 1});
    // Status 2 stands between two entries with status 1 on purpose: it must drop the one already
    // taken before it and also keep out the one after it.
    statuses.Add({QTK_INTF_QC, 5002, 2});
    statuses.Add({QTK_INTF_FLASH, 5003, 1});
    ASSERT_TRUE(CQTKBlanSocketSession::SetBLANPortStaus(kId, statuses));
    EXPECT_TRUE(m_session->GetServiceInfo("127.0.0.1"));
    EXPECT_EQ(Listed(*m_session), (std::vector<std::pair<QTKInterfaceType, int>>{{21, 5002}}));
}

TEST_F(BlanSession, RetryPairsAreCheckedAndClamped)
{
    Phone(PhoneNet{});
    // The count is limited to 30 and the interval to 2000 ms, so 50,5000 becomes 30,2000, while
    // 3,100 passes unchanged. Port names match in either case. A zero is a valid setting and still
    // counts as found. If one number of a pair cannot be read, the whole pair is dropped: 2,fast
    // gives 0 and 0, not 2 and 0.
    const struct {
        const char* value;
        QTKInterfaceType type;
        bool found;
        int count;
        int interval;
    } cases[] = {
        {"TEST_CMD_PORT,50,5000,QC_PORT,3,100", QTK_INTF_TEST_COMMAND, true, 30, 2000},
        {"TEST_CMD_PORT,50,5000,qc_port,3,100", QTK_INTF_QC, true, 3, 100},
        {"TEST_CMD_PORT,50,5000", QTK_INTF_FLASH, false, 0, 0},
        {"TEST_CMD_PORT,x,100", QTK_INTF_TEST_COMMAND, false, 0, 0},
        {"TEST_CMD_PORT,2,fast", QTK_INTF_TEST_COMMAND, false, 0, 0},
        {"TEST_CMD_PORT,0,0", QTK_INTF_TEST_COMMAND, true, 0, 0},
        {"TEST_CMD_PORT,2,100", QTK_INTF_COMMUNICATION, false, 0, 0},
    };
    for (const auto& c : cases) {
        WriteIni(std::string("[BLAN]\r\npid_4a10=") + c.value + "\r\n");
        // Starting from -1 shows that both results are set to 0 when no pair is found.
        int count = -1, interval = -1;
        EXPECT_EQ(m_session->GetIntfRetryPair("pid_4a10", c.type, count, interval), c.found) << c.value;
        EXPECT_EQ(count, c.count) << c.value;
        EXPECT_EQ(interval, c.interval) << c.value;
    }
}

// A connected pair of loopback sockets: the session's end and the phone's.
struct SocketPair {
    UniqueSocket ours;
    UniqueSocket phone;
    // Any failure returns early and leaves the phone's socket empty, so a test must check that
    // member before it uses the pair.
    SocketPair()
    {
        UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // The port stays zero, so the system picks a free one; getsockname then fills in the
        // number that connect needs.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listener.get(), 1) != 0 ||
            getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        ours.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // The connection completes against the listen backlog, so connect and accept can run one
        // after the other on a single thread.
        if (connect(ours.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        phone.reset(accept(listener.get(), nullptr, nullptr));
        // Small buffers: a phone that stops reading stalls the sender soon.
        const int small = 4096;
        setsockopt(phone.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
        setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small));
    }
    // The handle is only lent: the pair keeps ownership and must outlive each call that uses it.
    QTKHandle Handle() const { return static_cast<QTKHandle>(ours.get()); }
};

TEST_F(BlanSession, ReadWaitsItsWholeTimeoutAndTellsTimeoutFromClose)
{
    Phone(PhoneNet{});
    SocketPair pair;
    ASSERT_TRUE(pair.phone);
    // Sent after the read began, well inside its time-out: a read that only polled would have given up.
    std::thread late([&] {
        Sleep(200);
        send(pair.phone.get(), "late", 4, 0);
    });
    BYTE buffer[16] = {};
    // The length is the buffer size on the way in and the number of bytes read on the way out, so
    // it is set again before every read.
    DWORD length = sizeof(buffer);
    EXPECT_EQ(m_session->ReadData(pair.Handle(), 4, buffer, length, testsupport::kEventBoundMs, 0), QTK_OK);
    // The thread uses the pair by reference and must be finished before the phone's end is closed
    // below.
    late.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "late");
    length = sizeof(buffer);
    EXPECT_EQ(m_session->ReadData(pair.Handle(), 4, buffer, length, 100, 0), QTK_ERR_TIMEOUT);
    pair.phone.reset();
    length = sizeof(buffer);
    // A closed connection is reported as a socket error with length 0, so the caller can tell it
    // from the quiet but open connection above.
    EXPECT_EQ(m_session->ReadData(pair.Handle(), 4, buffer, length, 1000, 0), QTK_ERR_SOCKET_IO);
    EXPECT_EQ(length, 0u);
}

TEST_F(BlanSession, WriteSendsEverythingOrFails)
{
    Phone(PhoneNet{});
    SocketPair pair;
    ASSERT_TRUE(pair.phone);
    const std::string small = "AT+CGSN\r";
    DWORD length = static_cast<DWORD>(small.size());
    EXPECT_TRUE(m_session->WriteData(pair.Handle(), 4, reinterpret_cast<const BYTE*>(small.data()), length, 500));
    EXPECT_EQ(length, small.size());
    // The write leaves the socket blocking, as it found it: a receive with nothing to read waits for
    // its own time-out instead of failing at once.
    const SOCKET ours = static_cast<SOCKET>(pair.Handle());
    const DWORD receiveWaitMs = 100;
    setsockopt(ours, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveWaitMs), sizeof(receiveWaitMs));
    char none[4];
    EXPECT_EQ(recv(ours, none, sizeof(none), 0), SOCKET_ERROR);
    // A socket left in non-blocking mode would fail with WSAEWOULDBLOCK instead.
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // The phone reads nothing more: the buffers fill and the rest cannot go within the time-out.
    std::vector<BYTE> big(16u << 20, 0x5A);
    // 16 MiB is far more than the small buffers of the pair can take, so the write is certain to
    // stall.
    length = static_cast<DWORD>(big.size());
    EXPECT_FALSE(m_session->WriteData(pair.Handle(), 4, big.data(), length, 300));
    // After a failed write the length tells how much did go out: more than nothing, but less than
    // was asked.
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, big.size());
    EXPECT_NE(Log().find("BLANSocketSession::WriteData - Timeout"), std::string::npos);
}

}  // namespace
