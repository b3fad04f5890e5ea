// CCurrentPhone with a recording host, over the library started on a simulated tree whose phones'
// modems are ports of the real-COM-port bench: an arrival becomes the current phone and its collection
// opens the landing page; the work of a phone that went is dropped even when the next one gets its
// device id; announcements handled after their phone's id went to the next phone; an arrival without an
// interface type; a second phone while one is current; the end while a read hangs; where an Android
// launch gives the phone back: before the media application starts, never taking the interface whose
// arrival still waits for the dialog, still when the phone's other interface went during the reads,
// never at its end an interface that went and came again under its name while it ran (that is the new
// arrival's launch's), and never from the phone that the library gave the id to while the dialog had not
// yet seen its phone go.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "platform/win/UniqueHandle.h"
#include "resources/tray/HalvaneResources.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/LoopbackHttpServer.h"
#include "tests/tray/TrayTestEnv.h"
#include "tray/phone/CurrentPhone.h"
#include "tray/phone/PhoneAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWait = 30000;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

const UINT kWakeMessage = RegisterWindowMessageA("HalvaneCurrentPhoneTestWork");

// What the phone asked of the program, in its order.
class RecordingHost : public ICurrentPhoneHost {
public:
    RecordingHost(const traytest::TrayTestEnv& env, CAppLog& log, HWND window, const CString& connectionTest)
        : m_env(env.Env()), m_log(log), m_window(window), m_connectionTest(connectionTest)
    {
    }

    CAppLog* AppLog() const override { return &m_log; }
    const TrayEnvironment& Environment() const override { return m_env; }
    void SetTrayTooltip(UINT textId) override { Note("tooltip " + std::to_string(textId)); }
    void ShowTrayIcon() override { Note("icon shown"); }
    void HideTrayIcon() override { Note("icon hidden"); }
    void ShowPhoneBalloon(UINT textId, UINT) override { Note("balloon " + std::to_string(textId)); }
    void ClearBalloon() override { Note("balloon cleared"); }
    void SetLaunchAvailability(UINT bits) override { Note("launch items " + std::to_string(bits)); }
    void WakeDialogThread() override
    {
        ++wakes;
        PostMessageA(m_window, kWakeMessage, 0, 0);
    }
    BOOL CheckCorvaAppRunning() override { return FALSE; }
    bool IsLanguageSupported() const override { return true; }
    bool HasPendingSoftwareUpdate() const override { return false; }
    bool IsRemindOn() const override
    {
        if (m_holdRemind.load()) {
            const int index = m_remindWaiting++;
            WaitForSingleObject((index < m_firstGateTakes.load() ? m_remindGate : m_laterRemindGate).get(), kWait);
        }
        return remindOn.load();
    }
    // Every registration's first question waits: the first `firstGateTakes` until OpenRemindChecks,
    // the later ones until OpenLaterRemindChecks.
    void HoldRemindChecks(int firstGateTakes = INT_MAX)
    {
        m_firstGateTakes = firstGateTakes;
        m_holdRemind = true;
    }
    int RemindChecksWaiting() const { return m_remindWaiting.load(); }
    void OpenRemindChecks() { SetEvent(m_remindGate.get()); }
    void OpenLaterRemindChecks() { SetEvent(m_laterRemindGate.get()); }
    bool IsDeviceDataReady() const override { return false; }
    bool SetConnectedDevice(const ConnectedDeviceInfo& device) override
    {
        Note(std::string("connected ") + device.serial_num.GetString() + " " + device.BP_Flex.GetString() + " " +
             device.AP_Flex.GetString());
        return true;
    }
    void RegisterAndroidPhone() override { Note("register"); }
    CString ConnectionTestUrl(bool& set) const override
    {
        set = true;
        if (!m_holdNextTest.exchange(false)) return m_connectionTest;
        // This asker waits for the test's word, then finds no server.
        m_testHeld = true;
        WaitForSingleObject(m_testGate.get(), kWait);
        return CString::FormatS("http://127.0.0.1:%u/RtVersion.ini", traytest::UnusedLoopbackPort());
    }
    // The next connection test waits until OpenConnectionTest, then fails.
    void HoldNextConnectionTest() { m_holdNextTest = true; }
    bool ConnectionTestHeld() const { return m_testHeld.load(); }
    void OpenConnectionTest() { SetEvent(m_testGate.get()); }
    bool OpenAddress(const CString&, const CString& address) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_opened.push_back(address.GetString());
        m_events.push_back("open");
        return true;
    }
    bool StartProgram(const CString& program, const CString&) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_logAtStart = testsupport::ReadFileText(m_log.GetPath());
        }
        Note(std::string("start ") + program.GetString());
        return true;
    }
    // The program's log as it was when the last program was started.
    std::string LogAtProgramStart() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_logAtStart;
    }

    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::vector<std::string> Opened() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_opened;
    }
    size_t Count(const std::string& event) const
    {
        size_t n = 0;
        for (const std::string& e : Events()) n += e == event;
        return n;
    }

    std::atomic<int> wakes{0};
    std::atomic<bool> remindOn{false};

private:
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(event);
    }

    TrayEnvironment m_env;
    CAppLog& m_log;
    HWND m_window;
    CString m_connectionTest;
    mutable std::atomic<bool> m_holdNextTest{false};
    mutable std::atomic<bool> m_testHeld{false};
    UniqueHandle m_testGate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> m_holdRemind{false};
    mutable std::atomic<int> m_remindWaiting{0};
    std::atomic<int> m_firstGateTakes{INT_MAX};
    UniqueHandle m_remindGate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle m_laterRemindGate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::string m_logAtStart;
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::string> m_opened;
};

const char* const kModemInterface =
    "class = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication Interface\n"
    "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\n";

// A composite Android phone: its test-command interface answers the application processor's versions,
// its Qualcomm interface is a bench port answering nonvolatile items over DIAG.
std::string AndroidPhone()
{
    return "[device android]\nvid = 3c1e\npid = 2d66\nserial = SN2d66\nproduct = Corvalin Android Phone\n"
           "configuration = Corvalin Config\n[interface android.0]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
           "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
           "classes = r9v\nkind = driver\nset.tc = r9v\nset.tc.39.ffff = 00415031\nset.tc.39.000d = 0046\n"
           "set.tc.39.1200 = 0a1b\n[interface android.1]\nclass = ff\nsubclass = ff\nprotocol = ff\n"
           "string = QC Interface\nendpoints = 81:bulk:512, 01:bulk:512\nservice = cvlqc\nclasses = comport\n"
           "com = " +
           Env("HALVANE_TEST_QC_COM") + "\n";
}

// Phones defined but not plugged: the plain modem and the slow one (its answers come after 25 s), each
// on a bench port, one with only the driver's test-command interface, and the composite Android phone.
std::string Tree()
{
    auto modemPhone = [](const char* name, const char* pid, const char* portVariable) {
        return std::string("[device ") + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = SN" + pid +
               "\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n[interface " + name + ".0]\n" +
               kModemInterface + "com = " + Env(portVariable) + "\n";
    };
    return "[controller ehci0]\nports = 4\n" + modemPhone("plain", "4a40", "HALVANE_TEST_PLAIN_COM") +
           modemPhone("slow", "4a41", "HALVANE_TEST_SLOW_COM") +
           "[device tc]\nvid = 3c1e\npid = 4a42\nserial = SN4a42\nproduct = Corvalin Phone\n"
           "configuration = Corvalin Config\n[interface tc.0]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
           "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
           "classes = r9v\nkind = driver\n" +
           AndroidPhone();
}

// The library's log on, the vendor's phones only, short modem retries; the test-command phones'
// configuration is their working one, their tables the program's own.
const char* const kQtkIni =
    "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
    "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n"
    "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
    "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n[TEST COMMAND]\r\nTCIExternal=0\r\n";

class CurrentPhoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char* port : {"HALVANE_TEST_PLAIN_COM", "HALVANE_TEST_SLOW_COM", "HALVANE_TEST_QC_COM"})
            ASSERT_FALSE(Env(port).empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        s_library = new apitest::LibraryOnTree();
        s_library->Prepare("currentphone", kQtkIni, Tree());
        if (HasFatalFailure()) return;
        s_library->window.onMessage = [](UINT message, WPARAM wParam, LPARAM lParam) {
            Deliver(message, wParam, lParam);
        };
        ASSERT_EQ(apitest::StartLibrary(s_library->window.Handle(), s_library->dir->Path()), QTK_OK);
    }
    static void TearDownTestSuite()
    {
        s_library->Finish();
        delete s_library;
    }

    // The dialog's message map, as far as the phone's messages go; the mailbox runs unless held, and
    // the library's announcements wait in s_held while held.
    static void Deliver(UINT message, WPARAM wParam, LPARAM lParam)
    {
        CCurrentPhone* phone = s_phone;
        if (!phone) return;
        const bool announcement = message == WM_QTK_DEVICE_ARRIVAL || message == WM_QTK_MDMDEVICE_ARRIVAL ||
                                  message == WM_QTK_DEVICE_REMOVAL || message == WM_QTK_DEVICE_PRECONNECT ||
                                  message == WM_QTK_DEVICE_PREDISCONNECT;
        if (announcement && s_holdAnnouncements) {
            s_held.push_back({message, wParam, lParam});
            return;
        }
        if (message == WM_QTK_DEVICE_ARRIVAL || message == WM_QTK_MDMDEVICE_ARRIVAL)
            phone->OnDeviceArrival(wParam, lParam);
        else if (message == WM_QTK_DEVICE_REMOVAL)
            phone->OnDeviceRemoval(wParam, lParam);
        else if (message == WM_QTK_DEVICE_PRECONNECT)
            phone->OnDevicePreConnect(wParam, lParam);
        else if (message == WM_QTK_DEVICE_PREDISCONNECT)
            phone->OnDevicePreDisconnect(wParam, lParam);
        else if (message == kWakeMessage && !s_holdMailbox)
            phone->RunDialogWork();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        m_server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=1\r\n"});
        m_log = std::make_unique<CAppLog>(m_env.Env().programFolder);
        m_log->SetLevel(2);
        m_host =
            std::make_unique<RecordingHost>(m_env, *m_log, s_library->window.Handle(), m_server.Url("/RtVersion.ini"));
        // Every phone's page, with its data as the query.
        ASSERT_TRUE(m_env.Write(
            "RoutingTable.xml",
            "<?xml version=\"1.0\"?>\r\n<CONFIG><SETTING><ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION>"
            "<ROUTING_TABLE_VERSION_URL>" +
                m_server.Url("/RtVersion.ini") +
                "</ROUTING_TABLE_VERSION_URL></SETTING><config><carrier id=\"*\"><phone flex=\"*\" sw=\"*\">"
                "<model name=\"*\" appendData=\"1\">" +
                Page() + "</model></phone></carrier></config></CONFIG>\r\n"));
    }
    void TearDown() override
    {
        if (m_host) {
            m_host->OpenConnectionTest();
            m_host->OpenRemindChecks();
            m_host->OpenLaterRemindChecks();
        }
        s_holdAnnouncements = false;
        s_held.clear();
        for (const char* device : {"plain", "slow", "tc", "android"}) s_library->api->Unplug(device);
        testsupport::PumpFor(1000);
        s_holdMailbox = false;
        if (m_phone) {
            EXPECT_TRUE(m_phone->JoinWorkers());
        }
        s_phone = nullptr;
        m_phone.reset();
        SetPhoneAccessSettings(PhoneAccessSettings());
    }

    // The phone object as the dialog makes it, with Halvane.ini's pause after each read.
    void MakePhone(const char* readWaitMs)
    {
        ASSERT_TRUE(m_env.Write("Halvane.ini", std::string("[General Option]\r\nLaunchFlag=1\r\n[Phone Access]\r\n"
                                                           "WriteWaitMs=0\r\nHandshakeWaitMs=0\r\nReadWaitMs=") +
                                                   readWaitMs + "\r\n"));
        m_phone = std::make_unique<CCurrentPhone>(*m_host);
        m_phone->ReadSettings();
        s_phone = m_phone.get();
    }
    void Plug(const char* device, const char* where)
    {
        std::string error;
        ASSERT_TRUE(s_library->api->Plug(device, where, &error)) << error;
    }
    void Unplug(const char* device)
    {
        std::string error;
        ASSERT_TRUE(s_library->api->Unplug(device, &error)) << error;
    }
    bool WaitForLog(const std::string& text, DWORD ms = kWait) const
    {
        return testsupport::PumpUntil([&] { return Log().find(text) != std::string::npos; }, ms);
    }
    bool WaitForOpened(DWORD ms = kWait) const
    {
        return testsupport::PumpUntil([&] { return !m_host->Opened().empty(); }, ms);
    }
    // The device id of the first held announcement of this message and interface type from the index
    // on, once there is one.
    static QTKDeviceId WaitForHeld(UINT message, QTKInterfaceType type, int from = 0)
    {
        int at = -1;
        testsupport::PumpUntil([&] { return (at = HeldThrough(message, type, from)) > 0; }, kWait);
        return at > 0 ? static_cast<QTKDeviceId>(s_held[static_cast<size_t>(at - 1)].wParam) : QTK_NO_DEVICE_ID;
    }
    // Hands the held announcements to the phone in their order, the first `count` of them (all: -1);
    // the rest stay held.
    static void DeliverHeld(int count = -1)
    {
        std::vector<testsupport::RecordingWindow::Message> now = s_held;
        if (count >= 0 && static_cast<size_t>(count) < now.size()) now.resize(static_cast<size_t>(count));
        s_held.erase(s_held.begin(), s_held.begin() + static_cast<std::ptrdiff_t>(now.size()));
        const bool hold = s_holdAnnouncements;
        s_holdAnnouncements = false;
        for (const testsupport::RecordingWindow::Message& m : now) Deliver(m.id, m.wParam, m.lParam);
        s_holdAnnouncements = hold;
    }
    // The index just past the first held announcement of this message and type from the index on; -1
    // when there is none.
    static int HeldThrough(UINT message, QTKInterfaceType type, int from = 0)
    {
        for (size_t i = static_cast<size_t>(from); i < s_held.size(); ++i)
            if (s_held[i].id == message && s_held[i].lParam == type) return static_cast<int>(i) + 1;
        return -1;
    }
    // From now on the announcements are held; the device is plugged at ehci0:2 and unplugged again.
    // Answers the device id of its arrival (none when the removal was not announced).
    QTKDeviceId ComeAndGoHeld(const char* device, UINT arrival, QTKInterfaceType type)
    {
        s_holdAnnouncements = true;
        Plug(device, "ehci0:2");
        const QTKDeviceId id = WaitForHeld(arrival, type);
        Unplug(device);
        return WaitForHeld(WM_QTK_DEVICE_REMOVAL, type) == id ? id : QTK_NO_DEVICE_ID;
    }
    std::string Log() const { return testsupport::ReadFileText(m_log->GetPath()); }
    std::string Page() const { return m_server.Url("/page"); }
    // The landing text opened for the plain phone: its address with the phone's ids as the query.
    std::string PlainPhonesPage() const { return "\"" + Page() + "/?a1=3c1e&a2=4a40&a3=SIMPHONE&"; }
    static std::string CoreLog() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    // The phone objects' first calls so far (only a phone object looks interfaces up by name): one more
    // means a collection's reads are under way.
    static int PhoneObjectCalls() { return testsupport::Count(CoreLog(), "QTKFindInterfaceHandle (<-)"); }

    static inline apitest::LibraryOnTree* s_library = nullptr;
    static inline CCurrentPhone* s_phone = nullptr;
    static inline bool s_holdMailbox = false;
    static inline bool s_holdAnnouncements = false;
    static inline std::vector<testsupport::RecordingWindow::Message> s_held;

    traytest::TrayTestEnv m_env;
    traytest::LoopbackHttpServer m_server;
    std::unique_ptr<CAppLog> m_log;
    std::unique_ptr<RecordingHost> m_host;
    std::unique_ptr<CCurrentPhone> m_phone;
};

// Whether the events hold these, in this order (others may come between).
bool InOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const std::string& e : events)
        if (at < wanted.size() && e == wanted[at]) ++at;
    return at == wanted.size();
}

std::string Shown(const std::vector<std::string>& events)
{
    std::string text;
    for (const std::string& e : events) text += e + "\n";
    return text;
}

const std::string kConnectedTip = "tooltip " + std::to_string(IDS_TIP_CONNECTED);
const std::string kDetecting = "balloon " + std::to_string(IDS_DETECTING_PHONE);

TEST_F(CurrentPhoneTest, ArrivalBecomesTheCurrentPhoneAndItsCollectionOpensItsPage)
{
    MakePhone("0");
    Plug("plain", "ehci0:1");
    ASSERT_TRUE(WaitForOpened()) << Log() << CoreLog();
    const QTKDeviceId id = m_phone->CurrentDeviceId();
    EXPECT_NE(id, QTK_NO_DEVICE_ID);
    EXPECT_TRUE(m_phone->IsAttached());
    EXPECT_EQ(m_host->Opened().front().rfind(PlainPhonesPage(), 0), 0u) << m_host->Opened().front();
    EXPECT_TRUE(InOrder(m_host->Events(), {kConnectedTip, "icon shown", kDetecting, "open"}))
        << Shown(m_host->Events());
    const std::string log = Log();
    EXPECT_NE(log.find("Use AT interface for pid_4a40"), std::string::npos) << log;
    EXPECT_NE(log.find("AT+MODE=0 succeed "), std::string::npos) << log;
    EXPECT_NE(log.find("Finish Phone data collection and Release device[id = " + std::to_string(id) + "]"),
              std::string::npos)
        << log;

    // What was opened is kept for the double click once the dialog's thread has taken it.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count("balloon cleared") > 0; }, kWait));
    m_phone->OnIconDoubleClick();
    ASSERT_EQ(m_host->Opened().size(), 2u);
    EXPECT_EQ(m_host->Opened()[1], m_host->Opened()[0]);

    Unplug("plain");
    ASSERT_TRUE(WaitForLog("Remove device[id = " + std::to_string(id) + "], hide icon, clean data")) << Log();
    EXPECT_FALSE(m_phone->IsAttached());
    EXPECT_EQ(m_phone->CurrentDeviceId(), QTK_NO_DEVICE_ID);
    EXPECT_EQ(m_host->Events().back(), "balloon cleared");
    EXPECT_TRUE(InOrder(m_host->Events(), {"open", "icon hidden"})) << Shown(m_host->Events());
}

// The phone goes while its data are read and comes back at once, with the device id it had: what the
// first collection left in the mailbox (its balloon, its phone data) is dropped; only the second
// arrival's work shows.
TEST_F(CurrentPhoneTest, WorkOfAPhoneThatWentIsDroppedEvenUnderItsDeviceId)
{
    MakePhone("1000");
    s_holdMailbox = true;
    const int asked = PhoneObjectCalls();
    Plug("plain", "ehci0:1");
    // Its balloon and phone data wait in the mailbox, and its reads are under way.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->wakes.load() >= 2 && PhoneObjectCalls() > asked; }, kWait))
        << Log() << CoreLog();
    const QTKDeviceId first = m_phone->CurrentDeviceId();
    Unplug("plain");
    ASSERT_TRUE(WaitForLog("Current Device is removed and so exit phone data collection thread when getting "))
        << Log();
    ASSERT_TRUE(WaitForLog("hide icon, clean data")) << Log();

    Plug("plain", "ehci0:1");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_phone->IsAttached(); }, kWait)) << Log();
    EXPECT_EQ(m_phone->CurrentDeviceId(), first) << "the library gave the phone another id";
    s_holdMailbox = false;
    m_phone->RunDialogWork();
    ASSERT_TRUE(WaitForOpened()) << Log();
    EXPECT_EQ(m_host->Count(kDetecting), 1u) << Shown(m_host->Events());
    testsupport::PumpFor(1000);
    EXPECT_EQ(m_host->Opened().size(), 1u);
    EXPECT_EQ(m_host->Opened().front().rfind(PlainPhonesPage(), 0), 0u) << m_host->Opened().front();
}

// The dialog lags behind the library: a phone with only a test-command interface comes and goes, and
// the plain phone takes its device id before the dialog has seen either. The late test-command
// arrival names an interface that the plain phone lacks: it chooses no protocol by the plain phone's
// product id and starts nothing; the plain phone's own arrival is read and its page opened.
TEST_F(CurrentPhoneTest, LateArrivalWhoseInterfaceTheIdsNewPhoneLacksTakesNoRoad)
{
    MakePhone("0");
    const QTKDeviceId stale = ComeAndGoHeld("tc", WM_QTK_DEVICE_ARRIVAL, QTK_INTF_TEST_COMMAND);
    ASSERT_NE(stale, QTK_NO_DEVICE_ID) << CoreLog();
    Plug("plain", "ehci0:1");
    const QTKDeviceId id = WaitForHeld(WM_QTK_MDMDEVICE_ARRIVAL, QTK_INTF_COMMUNICATION);
    ASSERT_EQ(id, stale) << "the library gave the next phone another id";

    DeliverHeld();
    const std::string shownId = std::to_string(id);
    std::string log = Log();
    EXPECT_NE(log.find("Interface Corvalin Test Command is no longer on device[id = " + shownId + "]"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Use TC interface"), std::string::npos) << log;
    // The late arrival kept the id current until its removal, which forgot it.
    EXPECT_EQ(testsupport::Count(log, "Remove device[id = " + shownId + "], hide icon, clean data"), 1) << log;
    ASSERT_TRUE(WaitForOpened()) << Log();
    EXPECT_EQ(m_host->Opened().front().rfind(PlainPhonesPage(), 0), 0u) << m_host->Opened().front();
    EXPECT_EQ(m_phone->CurrentDeviceId(), id);
    EXPECT_TRUE(m_phone->IsAttached());
}

// The same lag with two modem phones: the late arrival names an interface that the phone now holding
// the id has too, so it is taken as that phone's and a collection starts for it. That collection's
// phone is forgotten at the late removal; when it ends afterwards (its network test fails) it leaves
// the interfaces of the phone now current alone, whose own collection reads it and releases them.
TEST_F(CurrentPhoneTest, WorkOfALateArrivalLeavesTheInterfacesOfTheIdsNewPhoneAlone)
{
    MakePhone("0");
    m_host->HoldNextConnectionTest();
    const QTKDeviceId stale = ComeAndGoHeld("slow", WM_QTK_MDMDEVICE_ARRIVAL, QTK_INTF_COMMUNICATION);
    ASSERT_NE(stale, QTK_NO_DEVICE_ID) << CoreLog();
    const int lateArrival = HeldThrough(WM_QTK_MDMDEVICE_ARRIVAL, QTK_INTF_COMMUNICATION);
    Plug("plain", "ehci0:1");
    const QTKDeviceId id = WaitForHeld(WM_QTK_MDMDEVICE_ARRIVAL, QTK_INTF_COMMUNICATION, lateArrival);
    ASSERT_EQ(id, stale) << "the library gave the next phone another id";

    // Up to the late arrival; its collection waits in its network test. Then the late removal and the
    // plain phone's own arrival.
    DeliverHeld(lateArrival);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->ConnectionTestHeld(); }, kWait)) << Log();
    DeliverHeld();
    ASSERT_TRUE(WaitForOpened()) << Log();
    EXPECT_EQ(m_host->Opened().front().rfind(PlainPhonesPage(), 0), 0u) << m_host->Opened().front();
    m_host->OpenConnectionTest();
    ASSERT_TRUE(WaitForLog("Network is not avaiable, so exit phone data collection thread")) << Log();

    const std::string log = Log();
    const std::string released =
        "Release device[id = " + std::to_string(id) + "] interface[name = Corvalin Communication Interface]";
    EXPECT_EQ(testsupport::Count(log, released), 1) << log;
    EXPECT_NE(log.find("Device[id = " + std::to_string(id) + "] is no longer this thread's phone, nothing released"),
              std::string::npos)
        << log;
    EXPECT_EQ(m_phone->CurrentDeviceId(), id);
}

// A phone that went while the library handled its arrival is announced without an interface type (no
// name to read), and its removal then finds nothing: the icon its pre-connect showed goes again.
TEST_F(CurrentPhoneTest, ArrivalWithoutAnInterfaceTypeTakesBackWhatItsPreconnectShowed)
{
    MakePhone("0");
    const QTKDeviceId id = 5;  // no phone holds it
    Deliver(WM_QTK_DEVICE_PRECONNECT, id, 0);
    ASSERT_TRUE(InOrder(m_host->Events(), {kConnectedTip, "icon shown"})) << Shown(m_host->Events());
    Deliver(WM_QTK_DEVICE_ARRIVAL, id, QTK_INTF_UNDEFINED);
    EXPECT_TRUE(InOrder(m_host->Events(), {"icon shown", "icon hidden", "balloon cleared"})) << Shown(m_host->Events());
    EXPECT_FALSE(m_phone->IsAttached());
    EXPECT_EQ(m_phone->CurrentDeviceId(), QTK_NO_DEVICE_ID);
    Deliver(WM_QTK_DEVICE_REMOVAL, id, QTK_INTF_UNDEFINED);
    const std::string log = Log();
    EXPECT_EQ(testsupport::Count(log, "], hide icon, clean data"), 1) << log;
    EXPECT_NE(log.find("Ignore device removal [id = 5] interface[id = 0]"), std::string::npos) << log;
}

TEST_F(CurrentPhoneTest, SecondPhoneWhileOneIsCurrentIsIgnored)
{
    MakePhone("0");
    Plug("plain", "ehci0:1");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_phone->IsAttached(); }, kWait)) << Log() << CoreLog();
    const QTKDeviceId first = m_phone->CurrentDeviceId();
    Plug("slow", "ehci0:2");
    ASSERT_TRUE(WaitForLog("Ignore device arrival[id = ")) << Log();
    ASSERT_TRUE(WaitForOpened()) << Log();
    Unplug("slow");
    ASSERT_TRUE(WaitForLog("Ignore device removal [id = ")) << Log();
    testsupport::PumpFor(1000);
    EXPECT_EQ(m_phone->CurrentDeviceId(), first);
    EXPECT_TRUE(m_phone->IsAttached());
    EXPECT_EQ(m_host->Opened().size(), 1u);
    EXPECT_EQ(m_host->Count(kDetecting), 1u);
}

// The program's end while a read waits on a phone that answers only after 25 s: every worker stops
// within the bound, nothing it queued runs afterwards.
TEST_F(CurrentPhoneTest, EndWhileAReadHangsStopsTheWorkersWithinTheBound)
{
    MakePhone("1000");
    const int asked = PhoneObjectCalls();
    Plug("slow", "ehci0:3");
    // The phone object's first command waits on the phone.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return PhoneObjectCalls() > asked; }, kWait)) << Log() << CoreLog();
    s_holdMailbox = true;
    EXPECT_TRUE(m_phone->JoinWorkers());
    EXPECT_EQ(m_phone->CurrentDeviceId(), QTK_NO_DEVICE_ID);
    const std::string log = Log();
    EXPECT_NE(log.find("Current Device is removed and so exit phone data collection thread when getting "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Finish Phone data collection"), std::string::npos) << log;
    const size_t events = m_host->Events().size();
    m_phone->RunDialogWork();
    EXPECT_EQ(m_host->Events().size(), events) << Shown(m_host->Events());
    EXPECT_TRUE(m_host->Opened().empty());
}

// The routing table of the Android tests: the state machine on, the composite phone listed under
// TORNEL_COMPOSITE, both it and the phone with only a test-command interface in the Android list, and the
// composite phone's product in the registration list.
void WriteAndroidTable(traytest::TrayTestEnv& env, const std::string& versionUrl)
{
    ASSERT_TRUE(env.Write("RoutingTable.xml",
                          "<?xml version=\"1.0\"?>\r\n<CONFIG><SETTING><ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION>"
                          "<ROUTING_TABLE_VERSION_URL>" +
                              versionUrl +
                              "</ROUTING_TABLE_VERSION_URL><ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE></SETTING>"
                              "<ANDROID_MODE><TORNEL_COMPOSITE>2d66</TORNEL_COMPOSITE></ANDROID_MODE>"
                              "<ANDROID><device pid=\"0x2d66\" pdesc=\"Android\"/>"
                              "<device pid=\"0x4a42\" pdesc=\"Corvalin Phone\"/></ANDROID>"
                              "<KZUM><device pdesc=\"android phone\"/></KZUM></CONFIG>\r\n"));
}

const std::string kNoApplication = "balloon " + std::to_string(IDS_NO_APPLICATION);

std::string Released(QTKDeviceId id, const char* name)
{
    return "Release device[id = " + std::to_string(id) + "] interface[name = " + name + "]";
}

std::string NothingReleased(QTKDeviceId id)
{
    return "Device[id = " + std::to_string(id) + "] is no longer this thread's phone, nothing released";
}

// The media application as the registry names it, for one test.
class InstalledMediaApp {
public:
    explicit InstalledMediaApp(const std::string& folder) : m_folder(folder)
    {
        CreateDirectoryA(folder.c_str(), nullptr);
        m_ok = testsupport::WriteFileText((folder + "\\Dlxm.exe").c_str(), "MZ") &&
               RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "TargetDir", REG_SZ, folder.c_str(),
                               static_cast<DWORD>(folder.size() + 1)) == ERROR_SUCCESS;
    }
    ~InstalledMediaApp() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
    bool Ok() const { return m_ok; }
    std::string Program() const { return m_folder + "\\Dlxm.exe"; }

private:
    static constexpr const char* kKey = "SOFTWARE\\Corvalin\\Corvalin Dlxm";
    std::string m_folder;
    bool m_ok = false;
};

// An Android phone's launch gives the phone back before it starts the media application, and the
// choice becomes the media application, as the menu command makes it.
TEST_F(CurrentPhoneTest, AndroidLaunchGivesThePhoneBackBeforeTheMediaApplicationStarts)
{
    WriteAndroidTable(m_env, m_server.Url("/RtVersion.ini"));
    const InstalledMediaApp media(m_env.Env().programFolder.GetString() + std::string("\\media"));
    ASSERT_TRUE(media.Ok());
    MakePhone("0");
    m_phone->LoadAndroidProducts();
    Plug("tc", "ehci0:1");
    const std::string started = "start " + media.Program();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count(started) > 0; }, kWait)) << Log() << CoreLog();
    const QTKDeviceId id = m_phone->CurrentDeviceId();
    const std::string atStart = m_host->LogAtProgramStart();
    EXPECT_NE(atStart.find(Released(id, "Corvalin Test Command")), std::string::npos) << Log();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_phone->LaunchFlag() == 3; }, kWait));
    EXPECT_EQ(testsupport::Count(Log(), Released(id, "Corvalin Test Command")), 1) << Log();
}

// A composite Android phone whose Qualcomm interface the library already holds while its arrival still
// waits for the dialog when the test-command interface's launch ends: that launch gives back its own
// interface only, and the Qualcomm interface's own launch reads the phone, hands its data over and gives
// its interface back.
TEST_F(CurrentPhoneTest, CompositePhonesFirstLaunchLeavesTheOtherInterfaceToItsLaunch)
{
    WriteAndroidTable(m_env, m_server.Url("/RtVersion.ini"));
    MakePhone("0");
    m_phone->LoadAndroidProducts();
    m_host->remindOn = true;
    s_holdAnnouncements = true;
    Plug("android", "ehci0:4");
    const QTKDeviceId id = WaitForHeld(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_QC);
    ASSERT_NE(id, QTK_NO_DEVICE_ID) << CoreLog();
    const int testCommand = HeldThrough(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_TEST_COMMAND);
    ASSERT_GT(testCommand, 0);
    ASSERT_LT(testCommand, HeldThrough(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_QC));

    DeliverHeld(testCommand);
    // The launch's balloon comes after its release: the launch has given back what it gives back.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count(kNoApplication) > 0; }, kWait)) << Log();
    const std::string qcReleased = Released(id, "QC Interface");
    EXPECT_EQ(Log().find(qcReleased), std::string::npos) << Log();
    EXPECT_EQ(testsupport::Count(Log(), Released(id, "Corvalin Test Command")), 1) << Log();

    DeliverHeld();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count("register") > 0; }, kWait)) << Log() << CoreLog();
    EXPECT_TRUE(InOrder(m_host->Events(), {"connected 490154203237518 QC_FLEX_1.0 F", "register"}))
        << Shown(m_host->Events()) << Log();
    EXPECT_EQ(testsupport::Count(Log(), qcReleased), 1) << Log();
}

// The composite phone's Qualcomm interface goes while both launches wait before their reads: their reads
// end, and the test-command interface, still there, is given back.
TEST_F(CurrentPhoneTest, CompositePhonesOtherInterfaceIsGivenBackWhenOneWentDuringTheReads)
{
    WriteAndroidTable(m_env, m_server.Url("/RtVersion.ini"));
    MakePhone("0");
    m_phone->LoadAndroidProducts();
    m_host->remindOn = true;
    m_host->HoldRemindChecks();
    s_holdAnnouncements = true;
    Plug("android", "ehci0:4");
    const QTKDeviceId id = WaitForHeld(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_QC);
    ASSERT_NE(id, QTK_NO_DEVICE_ID) << CoreLog();
    s_holdAnnouncements = false;
    DeliverHeld();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->RemindChecksWaiting() == 2; }, kWait)) << Log();

    // The dialog hears that the Qualcomm interface went.
    Deliver(WM_QTK_DEVICE_REMOVAL, id, QTK_INTF_QC);
    ASSERT_TRUE(WaitForLog("Process device removal [id = " + std::to_string(id) + "] interface[id = 21]")) << Log();
    m_host->OpenRemindChecks();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count(kNoApplication) > 0; }, kWait)) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Current Device is removed and so exit phone data collection thread when getting IMEI/ESN"),
              std::string::npos)
        << log;
    EXPECT_EQ(testsupport::Count(log, Released(id, "Corvalin Test Command")), 1) << log;
    EXPECT_EQ(log.find(NothingReleased(id)), std::string::npos) << log;
    EXPECT_EQ(m_phone->CurrentDeviceId(), id);
}

// The composite phone's test-command interface goes and comes again under its name while its launch
// waits before its reads; the new arrival's launch waits too. The old launch's end leaves the new
// arrival's interface alone: only the new launch's end gives it back.
TEST_F(CurrentPhoneTest, InterfaceArrivedAgainUnderItsNameIsGivenBackOnlyByItsOwnLaunch)
{
    WriteAndroidTable(m_env, m_server.Url("/RtVersion.ini"));
    MakePhone("0");
    m_phone->LoadAndroidProducts();
    m_host->remindOn = true;
    m_host->HoldRemindChecks(2);
    Plug("android", "ehci0:4");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->RemindChecksWaiting() == 2; }, kWait)) << Log();
    const QTKDeviceId id = m_phone->CurrentDeviceId();

    Deliver(WM_QTK_DEVICE_REMOVAL, id, QTK_INTF_TEST_COMMAND);
    Deliver(WM_QTK_DEVICE_ARRIVAL, id, QTK_INTF_TEST_COMMAND);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->RemindChecksWaiting() == 3; }, kWait)) << Log();
    m_host->OpenRemindChecks();
    // The old test-command launch's balloon comes after its release, the Qualcomm launch's release is logged.
    const std::string qcReleased = Released(id, "QC Interface");
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return m_host->Count(kNoApplication) == 1 && Log().find(qcReleased) != std::string::npos; }, kWait))
        << Log();
    const std::string tcReleased = Released(id, "Corvalin Test Command");
    EXPECT_EQ(Log().find(tcReleased), std::string::npos) << "the old launch gave back the new arrival's interface\n"
                                                         << Log();

    m_host->OpenLaterRemindChecks();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->Count(kNoApplication) == 2; }, kWait)) << Log();
    EXPECT_EQ(testsupport::Count(Log(), tcReleased), 1) << Log();
    EXPECT_EQ(testsupport::Count(Log(), qcReleased), 1) << Log();
    EXPECT_EQ(m_phone->CurrentDeviceId(), id);
}

// The dialog lags behind the library: the phone goes while its collection waits for the network test,
// and the library gives its id to the next phone before the dialog has seen either. The collection's
// release by that id, when the test fails, leaves the next phone alone, whose own collection reads it.
TEST_F(CurrentPhoneTest, AReleaseByIdNeverReachesThePhoneTheIdWentToMeanwhile)
{
    MakePhone("0");
    m_host->HoldNextConnectionTest();
    Plug("slow", "ehci0:2");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->ConnectionTestHeld(); }, kWait)) << Log() << CoreLog();
    const QTKDeviceId first = m_phone->CurrentDeviceId();
    s_holdAnnouncements = true;
    Unplug("slow");
    ASSERT_EQ(WaitForHeld(WM_QTK_DEVICE_REMOVAL, QTK_INTF_COMMUNICATION), first) << CoreLog();
    Plug("plain", "ehci0:1");
    ASSERT_EQ(WaitForHeld(WM_QTK_MDMDEVICE_ARRIVAL, QTK_INTF_COMMUNICATION), first)
        << "the library gave the next phone another id";

    m_host->OpenConnectionTest();
    ASSERT_TRUE(WaitForLog("Network is not avaiable, so exit phone data collection thread")) << Log();
    const std::string released = Released(first, "Corvalin Communication Interface");
    EXPECT_EQ(Log().find(released), std::string::npos) << Log();
    EXPECT_NE(Log().find(NothingReleased(first)), std::string::npos) << Log();

    DeliverHeld();
    ASSERT_TRUE(WaitForOpened()) << Log() << CoreLog();
    EXPECT_EQ(m_host->Opened().front().rfind(PlainPhonesPage(), 0), 0u) << m_host->Opened().front();
    EXPECT_EQ(testsupport::Count(Log(), released), 1) << Log();
}

}  // namespace
