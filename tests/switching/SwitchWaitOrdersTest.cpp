// A caller waiting for the interface that a switch of its phone should bring, and each order in which
// the switch's own leave, the phone's return after its own time off the bus, an unplug, a replug,
// another phone and a stop can come: the caller gets the interface when the phone brings it under its
// id within InterfaceTimeout, learns at once (the code a missing device gets) when the id names another
// phone or the library stops, and otherwise gets 177 once the time is up.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/simphone/SimDriverEndpoint.h"
#include "tests/api/ApiThreadRoads.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace switchtest {
namespace {

// The phone of every order: its test-command interface takes the switch as the order's plan says;
// hoplog is its DSP logger configuration, hopdisk a mass-storage configuration without it (target 8
// of which brings hoplog); other is a second phone, stranger another phone of hoplog's kind.
std::string Phones(const std::string& plan)
{
    auto driver = [](const char* name, const char* pid, const char* serial, const char* string,
                     const std::string& more) {
        return std::string("[device ") + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = " + serial +
               "\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n[interface " + name +
               ".0]\nclass = ff\nstring = " + string + "\nclasses = r9v\nkind = driver\n" + more;
    };
    return driver("hop", "4b40", "SW0040", "Corvalin Test Command", plan) +
           driver("hoplog", "4b41", "SW0040", "Corvalin DSP Logger", "") +
           "[device hopdisk]\nvid = 3c1e\npid = 4b42\nserial = SW0040\nproduct = Corvalin Phone\n"
           "[interface hopdisk.0]\nclass = 08\nclasses = disk\nkind = switch\nset.switch.8 = hoplog\n" +
           driver("other", "4b43", "SW0041", "Corvalin Test Command", "") +
           driver("stranger", "4b41", "SW0042", "Corvalin DSP Logger", "");
}

class SwitchOrders;

struct Order {
    const char* name;
    const char* plan;  // the switch plan of hop's test-command interface
    // What happens while the caller waits; none: the phone alone.
    void (SwitchOrders::*meanwhile)() = nullptr;
    QTKResultCode expected = QTK_OK;
    const char* why = "";  // how the caller's wait ended, as the core log says
    const char* asked = "Corvalin_DSP_Logger";
    // other holds id 0 until just before the switch, so that hop's id is no longer the lowest free one.
    bool otherLeftFirst = false;
    bool onLogWindowThread = false;
    std::int32_t switchMode = 0;
    const char* sections = "";
    int interfaceTimeoutMs = 20000;
    // The answer comes no earlier: the phone's time off the bus, or InterfaceTimeout.
    DWORD notBeforeMs = 0;
    // The answer comes while the phone is still away (before its switch plan brings it back).
    bool whileAway = false;
};

void PrintTo(const Order& order, std::ostream* out)
{
    *out << order.name;
}

class SwitchOrders : public SwitchTest, public ::testing::WithParamInterface<Order> {
public:
    void UnplugOnceItTookTheRequest()
    {
        ASSERT_TRUE(TookTheRequest());
        Unplug("hop");
    }
    void UnplugWhenBackWithoutIt()
    {
        ASSERT_TRUE(WaitForArrivals(m_id, {QTK_INTF_MSD}));
        Unplug("hopdisk");
    }
    void PlugAnotherPhoneWhileAway()
    {
        ASSERT_TRUE(OffTheBus());
        Plug("other", "ehci0:6");
    }
    void UnplugAndPlugBackOnceItTookTheRequest()
    {
        ASSERT_TRUE(TookTheRequest());
        Unplug("hop");
        Plug("hop", "ehci0:5");
    }
    void StopOnceItTookTheRequest()
    {
        ASSERT_TRUE(TookTheRequest());
        StopLibrary();
    }
    void StopWhileAway()
    {
        ASSERT_TRUE(OffTheBus());
        StopLibrary();
    }
    void PlugAStrangerAtItsPortWhileAway()
    {
        ASSERT_TRUE(OffTheBus());
        Plug("stranger", "ehci0:5");
    }
    void UnplugAndPlugInAtAnotherPortOnceItTookTheRequest()
    {
        ASSERT_TRUE(TookTheRequest());
        Unplug("hop");
        Plug("hop", "ehci0:4");
    }

protected:
    // The switch was asked for and answered: the caller waits from here on.
    bool TookTheRequest()
    {
        const char* answered = "|SWITCH| - QTK error = (0)";
        if (!m_window) return WaitForLog(answered);
        return testsupport::PumpUntil([&] { return m_window->Lines(answered) > 0; }, testsupport::kEventBoundMs);
    }
    // The switch has the phone off the bus, and the library has seen it go.
    bool OffTheBus()
    {
        return testsupport::PumpUntil(
            [&] { return m_api->PlaceOf("hop").empty() && !Mgr().GetSessionByDeviceId(m_id); },
            testsupport::kEventBoundMs);
    }
    // Plugs the phone and waits for its test-command interface; its device id.
    QTKDeviceId PlugPhone(const char* name, int port)
    {
        ForgetPosted();
        Plug(name, ("ehci0:" + std::to_string(port)).c_str());
        testsupport::PumpUntil([&] { return !m_posted.empty() && m_posted.back().id == WM_QTK_DEVICE_ARRIVAL; },
                               testsupport::kEventBoundMs);
        return m_posted.empty() ? QTK_NO_DEVICE_ID : static_cast<QTKDeviceId>(m_posted.back().deviceId);
    }

    QTKDeviceId m_id = QTK_NO_DEVICE_ID;
    std::unique_ptr<apitest::roads::LogWindowThread> m_window;
};

TEST_P(SwitchOrders, TheCallerGetsTheInterfaceOrLearnsAtOnceThatItsPhoneIsGone)
{
    const Order& order = GetParam();
    WriteSwitchIni("InterfaceTimeout=" + std::to_string(order.interfaceTimeoutMs) + "\r\n", order.sections);
    Define(Phones(order.plan));
    StartLibrary(13, order.switchMode);
    if (order.otherLeftFirst) {
        ASSERT_EQ(PlugPhone("other", 6), 0);
    }
    m_id = PlugPhone("hop", 5);
    ASSERT_NE(m_id, QTK_NO_DEVICE_ID);
    if (order.otherLeftFirst) {
        Unplug("other");
        ASSERT_TRUE(WaitForLog("DeviceRemoval - All interfaces removed"));
    }
    // The interface the phone has: released, so that getting it again switches the phone.
    const CString released = "Corvalin Test Command";
    QTKReleaseInterfaceHandle(m_id, &released);

    std::atomic<QTKResultCode> result{apitest::roads::kNotReturned};
    std::atomic<DWORD> took{0};
    std::atomic<bool> backMeanwhile{false};
    QTKHandle handle = QTK_INVALID_HANDLE;
    auto call = [&] {
        const DWORD begun = GetTickCount();
        const QTKResultCode r = QTKGetInterfaceHandle(m_id, order.asked, &handle);
        took = GetTickCount() - begun;
        backMeanwhile = !m_api->PlaceOf("hoplog").empty();
        result = r;
    };
    std::thread caller;
    if (order.onLogWindowThread) {
        m_window = std::make_unique<apitest::roads::LogWindowThread>();
        m_window->Run("setting the log window", [&] { QTKSetLoggerHandle(m_window->Handle()); });
        caller = std::thread([&] { m_window->Run("the caller on the log window's thread", call); });
    } else {
        caller = std::thread(call);
    }
    if (order.meanwhile) (this->*order.meanwhile)();
    const bool answered = testsupport::PumpUntil([&] { return result.load() != apitest::roads::kNotReturned; },
                                                 testsupport::kEventBoundMs);
    caller.join();
    if (m_window) m_window->Run("clearing the log window", [] { QTKSetLoggerHandle(nullptr); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(result.load(), order.expected);
    EXPECT_GE(took.load(), order.notBeforeMs);
    if (order.whileAway) {
        EXPECT_FALSE(backMeanwhile.load()) << "answered only once the phone was back, after " << took.load() << " ms";
    }
    if (*order.why) {
        EXPECT_TRUE(order.onLogWindowThread ? m_window->Lines(order.why) > 0 : WaitForLog(order.why));
    }
    if (order.expected == QTK_OK) {
        QTKHandle found = QTK_INVALID_HANDLE;
        EXPECT_EQ(QTKFindInterfaceHandle(m_id, order.asked, &found), QTK_OK);
        EXPECT_EQ(handle, found);
    } else {
        EXPECT_EQ(handle, QTK_INVALID_HANDLE);
    }
}

const Order kOrders[] = {
    {.name = "the switch brings it", .plan = "set.switch.3 = hoplog\n", .why = "the interface arrived"},
    // A real phone may stay off the bus for seconds, into flash mode longer.
    {.name = "it stays away 2.6 s",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 2600\n",
     .why = "the interface arrived",
     .interfaceTimeoutMs = 30000,
     .notBeforeMs = 2600},
    {.name = "it stays away 6 s",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 6000\n",
     .why = "the interface arrived",
     .interfaceTimeoutMs = 30000,
     .notBeforeMs = 6000},
    {.name = "it stays away 9 s, longer than InterfaceTimeout",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 9000\n",
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .interfaceTimeoutMs = 3000,
     .notBeforeMs = 3000,
     .whileAway = true},
    // Nothing tells an unplug from a long switch: the phone may still come back.
    {.name = "unplugged after it took the request, before it left",
     .plan = "set.switch.3 = hoplog\nset.switchleave = 3000\n",
     .meanwhile = &SwitchOrders::UnplugOnceItTookTheRequest,
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .interfaceTimeoutMs = 1500,
     .notBeforeMs = 1500},
    {.name = "the same on the log window's thread",
     .plan = "set.switch.3 = hoplog\nset.switchleave = 3000\n",
     .meanwhile = &SwitchOrders::UnplugOnceItTookTheRequest,
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .onLogWindowThread = true,
     .interfaceTimeoutMs = 1500,
     .notBeforeMs = 1500},
    {.name = "it leaves for good",
     .plan = "set.switch.3 = none\n",
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .interfaceTimeoutMs = 1500,
     .notBeforeMs = 1500},
    {.name = "back without it, then unplugged",
     .plan = "set.switch.3 = hopdisk\n",
     .meanwhile = &SwitchOrders::UnplugWhenBackWithoutIt,
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .interfaceTimeoutMs = 1500,
     .notBeforeMs = 1500},
    {.name = "back without it, and stays",
     .plan = "set.switch.3 = hopdisk\n",
     .expected = QTK_ERR_INTERFACE_TIMEOUT,
     .interfaceTimeoutMs = 1500,
     .notBeforeMs = 1500},
    {.name = "another phone takes its id while it is away",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 5000\n",
     .meanwhile = &SwitchOrders::PlugAnotherPhoneWhileAway,
     .expected = QTK_ERR_DEVICE_NOT_FOUND,
     .why = "another phone holds the id",
     .whileAway = true},
    // The stranger brings the interface asked for, at the phone's port and under its id.
    {.name = "a stranger is plugged at its port while it is away",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 5000\n",
     .meanwhile = &SwitchOrders::PlugAStrangerAtItsPortWhileAway,
     .expected = QTK_ERR_DEVICE_NOT_FOUND,
     .why = "another phone holds the id",
     .whileAway = true},
    {.name = "it comes back under another id",
     .plan = "set.switch.3 = hoplog\n",
     .expected = QTK_ERR_DEVICE_NOT_FOUND,
     .why = "the phone came back under another id",
     .otherLeftFirst = true},
    {.name = "unplugged after it took the request and plugged back at its port",
     .plan = "set.switch.8 = hop\nset.switchleave = 3000\n",
     .meanwhile = &SwitchOrders::UnplugAndPlugBackOnceItTookTheRequest,
     .why = "the interface arrived",
     .asked = "Corvalin_Test_Command"},
    {.name = "unplugged after it took the request and plugged in at another port",
     .plan = "set.switch.8 = hop\nset.switchleave = 3000\n",
     .meanwhile = &SwitchOrders::UnplugAndPlugInAtAnotherPortOnceItTookTheRequest,
     .why = "the interface arrived",
     .asked = "Corvalin_Test_Command"},
    {.name = "the library switches the configuration it came back in",
     .plan = "set.switch.3 = hopdisk\n",
     .why = "the interface arrived",
     .switchMode = 0x10000000,
     .sections = "[AUTO_SWITCH]\r\nMSD=1,18,8\r\n"},
    {.name = "the library stops",
     .plan = "set.switch.3 = stay\n",
     .meanwhile = &SwitchOrders::StopOnceItTookTheRequest,
     .expected = QTK_ERR_DEVICE_NOT_FOUND},
    {.name = "the library stops while it is away",
     .plan = "set.switch.3 = hoplog\nset.switchreturn = 20000\n",
     .meanwhile = &SwitchOrders::StopWhileAway,
     .expected = QTK_ERR_DEVICE_NOT_FOUND,
     .interfaceTimeoutMs = 60000,
     .whileAway = true},
};

INSTANTIATE_TEST_SUITE_P(Orders, SwitchOrders, ::testing::ValuesIn(kOrders));

}  // namespace
}  // namespace switchtest
