// Tesmar host-controller modems: which arrivals take the host-controller road, and on it the switch
// into the working mode (the phone leaves, its session goes) or the modem's announcement.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSessionFactories.h"
#include "platform/device/DeviceApi.h"

#include <atomic>

namespace switchtest {
namespace {

using platform::device::Api;

std::atomic<int> g_switchCalls{0};

// Stands in for the host-controller modem session: records the modem without opening it, and
// switches the phone as that session does, with "AT+MODE=8\r" on a port opened for it.
class StandInHCSession : public CQTKSession {
public:
    StandInHCSession()
    {
        SetKind(1);
        SetSessionType(QTK_SESSION_HC_MODEM);
    }
    QTKInterfaceType AddInterface(const CString& link, const CString&) override
    {
        if (!HasInterface(link)) AppendInterface(CQTKInterfaceInfo(link, "FOMA Commerical Modem", -1, 17));
        return QTK_INTF_COMMUNICATION;
    }
    bool SwitchMode(int, const CString& link) override
    {
        ++g_switchCalls;
        platform::device::UniqueDeviceHandle port(Api().CreateFileA(link, GENERIC_READ | GENERIC_WRITE,
                                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                                    OPEN_EXISTING, 0, nullptr));
        if (!port) return false;
        DWORD n = 0;
        char reply[21] = {};
        Api().WriteFile(port.get(), "AT+MODE=8\r", 10, &n, nullptr);
        Api().ReadFile(port.get(), reply, 20, &n, nullptr);
        port.reset();
        Sleep(300);  // the phone drops off the bus
        return CQTKUSBUtilities::FindIfDeviceExists(link) == QTK_ERR_DEVICE_NOT_FOUND;
    }
};

const char* const kTesmarDevices = R"(
[device tesmar]
vid = 3c1e
pid = 640a
[interface tesmar.0]
classes = hcmodem
service = tsmodem
description = Tesmar Modem
friendly = Tesmar Modem (COM12)
kind = modem
set.switch.8 = working
[device stubborn]
vid = 3c1e
pid = 640a
serial = T2
[interface stubborn.0]
classes = hcmodem
service = tsmodem
description = Tesmar Modem
friendly = Tesmar Modem (COM13)
kind = modem
set.switch.8 = stay
[device working]
vid = 3c1e
pid = 640b
[interface working.0]
service = tsmodem
[device otherhc]
vid = 3c1e
pid = 640c
[interface otherhc.0]
classes = hcmodem
service = tsmodem
description = Tesmar Modem
friendly = Tesmar Modem (COM14)
[device sibling]
vid = 3c1e
pid = 4b30
[interface sibling.0]
classes = modem
service = tsmdm
[interface sibling.1]
service = tsmsib
[device shared]
vid = 3c1e
pid = 640a
serial = T3
[interface shared.0]
class = 06
classes = image
[interface shared.1]
classes = hcmodem
service = tsmodem
description = Tesmar Modem
friendly = Tesmar Modem (COM15)
)";

class Tesmar : public SwitchTest {
protected:
    void SetUp() override
    {
        SwitchTest::SetUp();
        Define(kTesmarDevices);
        m_factories = qtk::arrival::DefaultFactories();
        m_factories.hcMdm = []() -> CQTKSession* { return new StandInHCSession(); };
        qtk::arrival::SetFactories(&m_factories);
        g_switchCalls = 0;
    }
    void TearDown() override
    {
        SwitchTest::TearDown();
        qtk::arrival::SetFactories(nullptr);
    }
    void WriteTesmarIni(const std::string& tesmar) { WriteSwitchIni("", "[TESMAR]\r\nService=usbccgp\r\n" + tesmar); }
    // Waits for the road's end for the device's arrival, then takes the messages in.
    bool Handled(int count = 1)
    {
        bool done = WaitForLog("|iNOTIFY| ->", count);
        testsupport::PumpFor(100);
        return done;
    }

    qtk::arrival::SessionFactories m_factories{};
};

TEST_F(Tesmar, OutsideTheSwitchModesTheModemIsAnnouncedWithoutPreconnect)
{
    WriteTesmarIni("SwitchRetryCount_1_8=3\r\n");
    StartLibrary(13, 0);
    Plug("tesmar", "ehci0:7");
    ASSERT_TRUE(Handled());
    EXPECT_EQ(m_posted, std::vector<Posted>{Arr(0, QTK_INTF_COMMUNICATION)});
    CQTKSession* session = Mgr().GetSessionByDeviceId(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSessionType(), QTK_SESSION_HC_MODEM);
    EXPECT_EQ(g_switchCalls.load(), 0);
}

TEST_F(Tesmar, InTheSwitchModesTheModemIsSwitchedAndItsSessionGoes)
{
    const struct {
        std::int32_t switchMode;
        const char* device;
        const char* retries;
        int calls;
        bool sessionStays;
    } cases[] = {
        {0x10000000, "tesmar", "SwitchRetryCount_1_8=3\r\n", 1, false},
        {0x10000004, "stubborn", "SwitchRetryCount_1_8=3\r\n", 3, true},
        {0x10000000, "stubborn", "", 0, true},  // no retry count: neither switched nor announced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        WriteTesmarIni(c.retries);
        g_switchCalls = 0;
        StartLibrary(13, c.switchMode);
        ForgetPosted();
        Plug(c.device, "ehci0:7");
        ASSERT_TRUE(Handled());
        EXPECT_EQ(g_switchCalls.load(), c.calls);
        EXPECT_TRUE(m_posted.empty()) << ::testing::PrintToString(m_posted);
        EXPECT_EQ(Mgr().GetSessionList().GetCount(), c.sessionStays ? 1 : 0);
        Unplug(c.sessionStays ? c.device : "working");  // a switched phone came back in its working mode
        StopLibrary();
        NewLogSection();
    }
}

TEST_F(Tesmar, ArrivalsThatAreNotAcceptedTesmarModemsGetNoHandler)
{
    const struct {
        const char* device;
        const char* sibling;
        const char* kindLine;
    } cases[] = {
        {"otherhc", "tsmsib", "Tesmar device = (1)"},   // the host-controller class without its product id
        {"sibling", "nothere", "Tesmar device = (3)"},  // the Tesmar service without its sibling
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        WriteTesmarIni(std::string("SiblingService=") + c.sibling + "\r\n");
        StartLibrary();
        ForgetPosted();
        Plug(c.device, "ehci0:7");
        ASSERT_TRUE(WaitForLog(c.kindLine));
        testsupport::PumpFor(300);
        EXPECT_TRUE(m_posted.empty()) << ::testing::PrintToString(m_posted);
        EXPECT_EQ(Mgr().GetSessionList().GetCount(), 0);
        EXPECT_EQ(LogCount("|iNOTIFY| <-"), 0);
        Unplug(c.device);
        StopLibrary();
        NewLogSection();
    }
}

TEST_F(Tesmar, AModemWithItsSiblingTakesTheRoad)
{
    WriteTesmarIni("SiblingService=tsmsib\r\n");
    StartLibrary();
    Plug("sibling", "ehci0:7");
    ASSERT_TRUE(WaitForLog("Tesmar device = (2)"));
    ASSERT_TRUE(Handled());
    EXPECT_EQ(m_posted, std::vector<Posted>{Arr(0, QTK_INTF_COMMUNICATION)});
}

TEST_F(Tesmar, APositionHeldByAnotherSessionKindGetsTheHostControllerSession)
{
    WriteTesmarIni("");
    StartLibrary();
    Plug("shared", "ehci0:7");
    ASSERT_TRUE(Handled(2));
    EXPECT_EQ(Mgr().GetSessionList().GetCount(), 1);
    CQTKSession* session = Mgr().GetSessionByDeviceId(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetSessionType(), QTK_SESSION_HC_MODEM);
    EXPECT_EQ(m_posted, (std::vector<Posted>{Pre(0), Arr(0, QTK_INTF_PTP), Arr(0, QTK_INTF_COMMUNICATION)}));
}

}  // namespace
}  // namespace switchtest
