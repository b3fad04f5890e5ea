// CCurrentPhone with a recording host, over the library started on a simulated tree whose phones'
// modems are ports of the real-COM-port bench: an arrival becomes the current phone and its collection
// opens the landing page; the work of a phone that went is dropped even when the next one gets its
// device id; a second phone while one is current; the end while a read hangs.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "resources/tray/HalvaneResources.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tray/LoopbackHttpServer.h"
#include "tests/tray/TrayTestEnv.h"
#include "tray/phone/CurrentPhone.h"
#include "tray/phone/PhoneAccess.h"

#include <gtest/gtest.h>

#include <atomic>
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
    void SetLaunchChoice(int flag) override { Note("launch choice " + std::to_string(flag)); }
    void SetLaunchAvailability(UINT bits) override { Note("launch items " + std::to_string(bits)); }
    void WakeDialogThread() override
    {
        ++wakes;
        PostMessageA(m_window, kWakeMessage, 0, 0);
    }
    BOOL CheckCorvaAppRunning() override { return FALSE; }
    bool IsLanguageSupported() const override { return true; }
    bool HasPendingSoftwareUpdate() const override { return false; }
    bool IsRemindOn() const override { return false; }
    bool IsDeviceDataReady() const override { return false; }
    bool SetConnectedDevice(const ConnectedDeviceInfo&) override { return false; }
    void RegisterAndroidPhone() override { Note("register"); }
    CString ConnectionTestUrl(bool& set) const override
    {
        set = true;
        return m_connectionTest;
    }
    bool OpenAddress(const CString&, const CString& address) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_opened.push_back(address.GetString());
        m_events.push_back("open");
        return true;
    }
    bool StartProgram(const CString& program, const CString&) override
    {
        Note(std::string("start ") + program.GetString());
        return true;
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
    mutable std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::string> m_opened;
};

const char* const kModemInterface =
    "class = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication Interface\n"
    "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\n";

// Phones defined but not plugged: the plain modem and the slow one (its answers come after 25 s), each
// on a bench port.
std::string Tree()
{
    auto modemPhone = [](const char* name, const char* pid, const char* portVariable) {
        return std::string("[device ") + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = SN" + pid +
               "\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n[interface " + name + ".0]\n" +
               kModemInterface + "com = " + Env(portVariable) + "\n";
    };
    return "[controller ehci0]\nports = 4\n" + modemPhone("plain", "4a40", "HALVANE_TEST_PLAIN_COM") +
           modemPhone("slow", "4a41", "HALVANE_TEST_SLOW_COM");
}

// The library's log on, the vendor's phones only, short modem retries.
const char* const kQtkIni =
    "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
    "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
    "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n";

class CurrentPhoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const char* port : {"HALVANE_TEST_PLAIN_COM", "HALVANE_TEST_SLOW_COM"})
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

    // The dialog's message map, as far as the phone's messages go; the mailbox runs unless held.
    static void Deliver(UINT message, WPARAM wParam, LPARAM lParam)
    {
        CCurrentPhone* phone = s_phone;
        if (!phone) return;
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
        for (const char* device : {"plain", "slow"}) s_library->api->Unplug(device);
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
    std::string Log() const { return testsupport::ReadFileText(m_log->GetPath()); }
    std::string Page() const { return m_server.Url("/page"); }
    // The landing text opened for the plain phone: its address with the phone's ids as the query.
    std::string PlainPhonesPage() const { return "\"" + Page() + "/?a1=3c1e&a2=4a40&a3=SIMPHONE&"; }
    static std::string CoreLog() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }

    static inline apitest::LibraryOnTree* s_library = nullptr;
    static inline CCurrentPhone* s_phone = nullptr;
    static inline bool s_holdMailbox = false;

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
    Plug("plain", "ehci0:1");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_host->wakes.load() >= 2; }, kWait)) << Log() << CoreLog();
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
    Plug("slow", "ehci0:3");
    ASSERT_TRUE(WaitForLog("Start a new thread to collect phone data")) << Log() << CoreLog();
    testsupport::PumpFor(3000);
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

}  // namespace
