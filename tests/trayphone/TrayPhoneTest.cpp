// The tray program's main road with the real Halvane.exe: a simulated phone on the real-COM-port bench is
// plugged in, read over AT, returned to its normal mode and released, and the page the routing table
// names for it is opened by the default browser, a recorder here. A test-command phone, a Qualcomm phone
// and a network phone's portal, the routing table's branches, a removal during the reads, the end during
// a read that hangs and a second phone are driven the same way.
#include "tests/blan/BlanScenario.h"
#include "tests/tray/LoopbackHttpServer.h"
#include "tests/trayapp/TrayProgram.h"
#include "tools/blanpeer/BlanPeerProcess.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using trayapp::Count;
using trayapp::RoutingTable;
using trayapp::TrayProgram;

constexpr DWORD kWait = 20000;
// Plugged once the program is up (its start-up takes about three seconds here).
constexpr int kPlugMs = 5000;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

const char* const kModemInterface =
    "class = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication "
    "Interface\nendpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\n";
const char* const kQcInterface =
    "class = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\n"
    "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlqc\nclasses = comport\n";

// One phone whose modem (or Qualcomm interface) is the bench port; its product id decides nothing but
// a2. A second phone with only the driver's interface follows a second later when asked.
std::string BenchPhone(const std::string& com, const char* pid, bool secondPhone = false,
                       const char* interface = kModemInterface)
{
    std::string text =
        "[controller ehci0]\nports = 4\n"
        "[device phone1]\nvid = 3c1e\npid = " +
        std::string(pid) +
        "\nserial = TA3\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n"
        "[interface phone1.0]\n" +
        interface + "com = " + com + "\n";
    if (secondPhone)
        text +=
            "[device phone2]\nvid = 3c1e\npid = 4a03\nserial = TA4\nproduct = Corvalin Phone\n"
            "configuration = Corvalin Config\n[interface phone2.0]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
            "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
            "classes = r9v\nkind = driver\n";
    text += "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
    if (secondPhone) text += std::to_string(kPlugMs + 1000) + " = plug phone2 ehci0:2\n";
    return text;
}

// Events after a scenario's plug: the phone is unplugged once the gate file exists.
std::string UnplugAtGate(const CString& gate)
{
    return std::to_string(kPlugMs + 1) + " = wait " + gate.str() + "\n" + std::to_string(kPlugMs + 2) +
           " = unplug phone1\n";
}

// An Android phone of the routing table's list: the driver's test-command interface only.
std::string AndroidPhone()
{
    return "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = 4a30\nserial = TA5\n"
           "product = Corvalin Android Phone\nconfiguration = Corvalin Config\n[interface phone1.0]\nclass = ff\n"
           "subclass = 03\nprotocol = ff\nstring = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\n"
           "service = cvlusb\nclasses = r9v\nkind = driver\n[events]\n" +
           std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
}

// A phone with the maker's driver interface only, read by test commands as the installation's QTK.ini
// describes its product: VERSION answers five bytes and then the version, RDELEM the IMEI (element 4,
// stored with another check digit than its own), the model as two-byte text (279) and the flex (383).
// slowVersion: VERSION is answered only after ten minutes.
std::string TestCommandPhone(bool slowVersion = false)
{
    return "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = 4a02\nserial = TA6\n"
           "product = Corvalin Phone\nconfiguration = Corvalin Config\n[interface phone1.0]\nclass = ff\n"
           "subclass = 03\nprotocol = ff\nstring = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\n"
           "service = cvlusb\nclasses = r9v\nkind = driver\nset.tc = r9v\n"
           "set.tc.39 = " +
           std::string(slowVersion ? "late:600000:" : "") +
           "00010203045230312e30322e3037\n"
           "set.tc.element.4 = 084a09512430325731\n"
           "set.tc.element.279 = 0043005600340037003000000000000000000000000000000000000000000000000000\n"
           "set.tc.element.383 = 43563437305f767a775f5230312e30322e3037\n[events]\n" +
           std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
}

// Landing pages for one carrier, flex, version and model; the model node's attributes as given.
std::string LandingSection(const std::string& carrier, const std::string& flex, const std::string& sw,
                           const std::string& model, const std::string& attributes, const std::string& url)
{
    return "<config><carrier id=\"" + carrier + "\"><phone flex=\"" + flex + "\" sw=\"" + sw + "\"><model name=\"" +
           model + "\"" + attributes + ">" + url + "</model></phone></carrier></config>";
}

// The query's value of one key, as sent.
std::string QueryValue(const std::string& url, const std::string& key)
{
    size_t at = url.find((key == "a1" ? "?" : "&") + key + "=");
    if (at == std::string::npos) return "<absent>";
    at += key.size() + 2;
    return url.substr(at, url.find_first_of("&\"", at) - at);
}

// The default browser of the prefix is the recorder while a test runs; the association goes afterwards.
class TrayPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        m_server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=1\r\n"});
        m_browser = std::make_unique<trayapp::RecorderAsBrowser>("HalvaneTestBrowser");
        ASSERT_TRUE(m_browser->Registered());
    }
    void TearDown() override { m_browser.reset(); }

    // Halvane.ini without the exchange's pauses unless given (and with more sections when given); the
    // table with the version file served here.
    void Prepare(TrayProgram& p, const std::string& sections, const std::string& settings = "",
                 const std::string& readWaitMs = "0", const std::string& moreSections = "")
    {
        // The connection test reaches the version file served here, as the table's address does.
        p.WriteIni("LaunchFlag=1\r\n", "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=" + readWaitMs +
                                           "\r\nHandshakeWaitMs=0\r\n[Update]\r\nConnectionTestUrl=" +
                                           m_server.Url("/RtVersion.ini") + "\r\n" + moreSections);
        p.WriteTable(RoutingTable("<ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION><ROUTING_TABLE_VERSION_URL>" +
                                      m_server.Url("/RtVersion.ini") + "</ROUTING_TABLE_VERSION_URL>" + settings,
                                  sections));
    }
    std::map<std::string, std::string> Environment(const TrayProgram& p) const
    {
        return {{"HALVANE_RECORDER_FILE", p.File("browser.txt").GetString()}};
    }
    // The command lines the browser was started with.
    static std::vector<std::string> Opened(const TrayProgram& p)
    {
        std::vector<std::string> lines;
        std::string text = testsupport::ReadFileText(p.File("browser.txt"));
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
    static std::string WaitForOpened(const TrayProgram& p)
    {
        testsupport::PumpUntil([&] { return !Opened(p).empty(); }, kWait + kPlugMs);
        return Opened(p).empty() ? std::string() : Opened(p).front();
    }
    std::string Landing(const char* path) const { return m_server.Url(path); }

    traytest::LoopbackHttpServer m_server;
    std::unique_ptr<trayapp::RecorderAsBrowser> m_browser;
};

TEST_F(TrayPhone, AccessoryPhoneIsReadAndItsLandingPageOpensWithTheQuery)
{
    const std::string com = Env("HALVANE_TEST_ACC_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    // Short lower-case texts of the table inside the phone's longer upper-case values.
    Prepare(p, LandingSection("VZW", "flex_acc", "r2.0", "acc", " appendData=\"1\"", Landing("/landing")));
    p.WriteScenario(BenchPhone(com, "4a20", true));
    ASSERT_TRUE(p.Start(Environment(p)));

    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log();
    // The browser got the quoted address as one argument.
    const std::string url = line.substr(line.find("\" \"") + 2);
    const std::string base = "\"" + Landing("/landing") + "/?a1=";
    ASSERT_EQ(url.rfind(base, 0), 0u) << url;
    const struct {
        const char* key;
        CString value;
    } expected[] = {
        {"a1", "3c1e"},       {"a2", "4a20"},
        {"a3", "ACC1"},       {"a4", EscapeUrl(ScrambleText("490154203237518"))},
        {"a5", "R2.0.1_ACC"}, {"a6", "FLEX_ACC_VZW"},
        {"a7", "vzw"},        {"a8", EscapeUrl(ScrambleText("5550001111"))},
        {"c1", "0"},          {"c2", ""},
        {"c3", ""},
    };
    for (const auto& e : expected) EXPECT_EQ(QueryValue(url, e.key), e.value.str()) << e.key << " in " << url;
    // The check value covers the text from the opening quote up to "&c4=".
    const size_t check = url.find("&c4=");
    ASSERT_NE(check, std::string::npos);
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%x",
                  static_cast<unsigned>(Crc32(reinterpret_cast<const BYTE*>(url.data()), check)));
    EXPECT_EQ(url.substr(check + 4), std::string(crc) + "\"") << url;

    const std::string log = p.Log();
    EXPECT_NE(log.find("AT+MODE=0 succeed "), std::string::npos) << log;
    EXPECT_NE(log.find("Finish Phone data collection and Release device[id = "), std::string::npos);
    EXPECT_NE(log.find("find matched url " + Landing("/landing")), std::string::npos);
    // The second phone is only logged and released; nothing more is opened for it.
    EXPECT_NE(log.find("Ignore device arrival[id = "), std::string::npos) << log;
    EXPECT_NE(p.Trace().find("info=\"Detecting Corvalin Phone ...\""), std::string::npos) << p.Trace();
    Sleep(1000);
    EXPECT_EQ(Opened(p).size(), 1u);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

TEST_F(TrayPhone, TestCommandPhoneIsReadAndItsLandingPageOpensWithTheQuery)
{
    TrayProgram p;
    Prepare(p, LandingSection("VZW", "cv470_vzw", "r01.02", "cv470", " appendData=\"1\"", Landing("/tc")));
    p.WriteIni("LaunchFlag=1\r\n", "[Cmd_Protocol]\r\npid_4a02=TC\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n");
    p.WriteScenario(TestCommandPhone());
    ASSERT_TRUE(p.Start(Environment(p)));
    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log();
    const std::string url = line.substr(line.find("\" \"") + 2);
    EXPECT_EQ(url.rfind("\"" + Landing("/tc") + "/?a1=3c1e&a2=4a02&", 0), 0u) << url;
    const struct {
        const char* key;
        CString value;
    } expected[] = {
        {"a3", "CV470"},
        {"a4", EscapeUrl(ScrambleText("490154203237518"))},  // the check digit computed, not the stored one
        {"a5", "R01.02.07"},
        {"a6", "CV470_vzw_R01.02.07"},
        {"a7", "vzw"},
        {"a8", ""},  // no number by test commands
    };
    for (const auto& e : expected) EXPECT_EQ(QueryValue(url, e.key), e.value.str()) << e.key << " in " << url;
    const std::string log = p.Log();
    EXPECT_NE(log.find("Use TC interface for pid_4a02"), std::string::npos) << log;
    EXPECT_NE(log.find("Finish Phone data collection and Release device[id = "), std::string::npos);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

// A phone whose communication interface, on the maker's driver, throws out of every read inside the
// library: the AT mode request fails with the library's general failure, the program goes on (no end
// after a captured exception) and ends over its pipe, cleanly.
TEST_F(TrayPhone, AnExceptionInsideTheLibrarysReadLeavesTheProgramRunning)
{
    TrayProgram p;
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")));
    p.WriteIni("LaunchFlag=1\r\n", "[Cmd_Protocol]\r\npid_4a20=AT\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n");
    p.WriteScenario(
        "[controller ehci0]\nports = 4\n[device phone]\nvid = 3c1e\npid = 4a20\nserial = EX0001\n"
        "product = Corvalin Phone\nconfiguration = Corvalin Config\n[interface phone.0]\nclass = ff\n"
        "subclass = ff\nprotocol = ff\nstring = Corvalin Communication Interface\n"
        "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
        "set.read = throw\n[events]\n" +
        std::to_string(kPlugMs) + " = plug phone ehci0:1\n");
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForLog("[PHONE INFO] AT+MODE=2 failed", kWait + kPlugMs)) << p.Log() << p.CoreLog();
    EXPECT_NE(p.CoreLog().find("QTKReadDataEx - Exception caught: simulated interface fault"), std::string::npos)
        << p.CoreLog();
    EXPECT_EQ(p.Log().find("Exception was captured"), std::string::npos) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    EXPECT_EQ(p.ExitCode(), 0u);
}

TEST_F(TrayPhone, QualcommPhoneIsReadOverDiagAndItsLandingPageOpens)
{
    const std::string com = Env("HALVANE_TEST_QC_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    // No carrier, number or model by DIAG: the "*" branches lead to the flex's page.
    Prepare(p, LandingSection("*", "qc_flex", "*", "*", " appendData=\"1\"", Landing("/qc")));
    p.WriteScenario(BenchPhone(com, "4a24", false, kQcInterface));
    ASSERT_TRUE(p.Start(Environment(p)));
    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log();
    const std::string url = line.substr(line.find("\" \"") + 2);
    EXPECT_EQ(url.rfind("\"" + Landing("/qc") + "/?a1=3c1e&a2=4a24&a3=&", 0), 0u) << url;
    EXPECT_EQ(QueryValue(url, "a4"), EscapeUrl(ScrambleText("490154203237518")).str()) << url;
    EXPECT_EQ(QueryValue(url, "a6"), "QC_FLEX_1.0") << url;
    for (const char* empty : {"a5", "a7", "a8"}) EXPECT_EQ(QueryValue(url, empty), "") << empty << " in " << url;
    EXPECT_NE(p.Log().find("Finish Phone data collection and Release device[id = "), std::string::npos);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

TEST_F(TrayPhone, RoutingTableDecidesWhatOpens)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    // The plain simulated phone: carrier "sim", flex "SIM_FLEX_01", version "SIM_R1.0.0", model "SIMPHONE".
    const std::string page = Landing("/page");
    const struct {
        const char* name;
        std::string sections;
        std::string opened;  // the start of the browser's argument; empty: nothing opens
    } cases[] = {
        {"appendData 0: the address alone", LandingSection("sim", "*", "sim_r1", "simphone", " appendData=\"0\"", page),
         "\"" + page + "\""},
        {"appendData absent: the address alone", LandingSection("*", "sim_flex", "*", "*", "", page),
         "\"" + page + "\""},
        {"no carrier matches: the default address with the query",
         LandingSection("other", "*", "*", "*", " appendData=\"1\"", page), "\"" + Landing("/default") + "/?a1=3c1e&"},
        {"N/A: nothing", LandingSection("sim", "*", "*", "*", " appendData=\"1\"", "N/A"), ""},
        {"an address that is no web address: nothing",
         LandingSection("sim", "*", "*", "*", "", "file:///C:/windows/system32/calc.exe"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p, c.sections, "<DEFAULT_URL>" + Landing("/default") + "</DEFAULT_URL>");
        p.WriteScenario(BenchPhone(com, "4a21"));
        ASSERT_TRUE(p.Start(Environment(p)));
        ASSERT_TRUE(p.WaitForLog("Finish Phone data collection and Release device[id = ", kWait + kPlugMs)) << p.Log();
        if (c.opened.empty()) {
            Sleep(1500);
            EXPECT_TRUE(Opened(p).empty()) << Opened(p).front();
        } else {
            const std::string line = WaitForOpened(p);
            EXPECT_NE(line.find("\" " + c.opened), std::string::npos) << line << "\n" << p.Log();
            EXPECT_EQ(line.find("\"\""), std::string::npos) << "one pair of quotes: " << line;
        }
        if (c.sections.find(">N/A<") != std::string::npos) {
            EXPECT_NE(p.Log().find("Launch nothing"), std::string::npos);
            EXPECT_TRUE(p.WaitForTrace("info=\"Corvalin Phone has been successfully detected.\"", kWait)) << p.Trace();
        }
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// The phone goes while its reads wait, and only then: an AT phone while its first command (the phone
// object's mode request) waits out the exchange's pause of ten minutes, a test-command phone while the
// answer to its software version is ten minutes away. The removal ends the wait; the check before the
// next read ends the reads with its line, and nothing is opened.
TEST_F(TrayPhone, RemovalDuringTheReadsEndsThemAndOpensNothing)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    const struct {
        const char* name;
        std::string phone;
        const char* readWaitMs;
        const char* moreSections;
        bool inCoreLog;        // where the reads show that they are under way
        const char* underway;  // logged once the phone object waits on the phone
        const char* removed;
    } cases[] = {
        {"an AT phone during the mode request", BenchPhone(com, "4a22"), "600000", "", true,
         "QTKFindInterfaceHandle (<-)",
         "Current Device is removed and so exit phone data collection thread when getting IMEI/ESN"},
        {"a test-command phone during its software version", TestCommandPhone(true), "0",
         "[Cmd_Protocol]\r\npid_4a02=TC\r\n", false, "SendTC command: VERSION",
         "Current Device is removed and so exit phone data collection thread when getting PID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")), "", c.readWaitMs, c.moreSections);
        p.WriteScenario(c.phone + UnplugAtGate(p.File("gone.txt")));
        ASSERT_TRUE(p.Start(Environment(p)));
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] { return (c.inCoreLog ? p.CoreLog() : p.Log()).find(c.underway) != std::string::npos; },
            kWait + kPlugMs))
            << p.Log() << p.CoreLog();
        ASSERT_TRUE(testsupport::WriteFileText(p.File("gone.txt"), "go"));
        ASSERT_TRUE(p.WaitForLog(c.removed, kWait)) << p.Log();
        ASSERT_TRUE(p.WaitForLog("], hide icon, clean data", kWait)) << p.Log();
        // The collection has ended with its line: nothing can open after it.
        EXPECT_TRUE(Opened(p).empty());
        EXPECT_EQ(p.Log().find("Finish Phone data collection"), std::string::npos) << p.Log();
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// The launcher service's end while a read waits on a phone that answers only after 25 s: the work
// stops at once, the program ends well before the phone would answer, cleanly (no end without clean-up,
// no fault of a thread whose state was freed).
TEST_F(TrayPhone, EndWhileAReadHangsStopsTheReadAndEndsCleanly)
{
    const std::string com = Env("HALVANE_TEST_SLOW_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    // The installation's pauses: the end also meets them.
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")), "", "1000");
    p.WriteScenario(BenchPhone(com, "4a26"));
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForLog("Start a new thread to collect phone data", kWait + kPlugMs)) << p.Log();
    Sleep(3000);
    const ULONGLONG asked = GetTickCount64();
    EXPECT_EQ(trayctl::SendDisconnect(5000), std::string("ACK", 4));
    ASSERT_TRUE(p.WaitForExit(15000)) << p.Log();
    const ULONGLONG tookMs = GetTickCount64() - asked;
    EXPECT_LT(tookMs, 8000u) << p.Log();
    EXPECT_EQ(p.ExitCode(), 0u);
    const std::string log = p.Log();
    EXPECT_EQ(log.find("Phone work did not stop"), std::string::npos) << log;
    // The collection ended by its own check, before the library was shut down.
    EXPECT_NE(log.find("Current Device is removed and so exit phone data collection thread when getting "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Finish Phone data collection"), std::string::npos) << log;
    EXPECT_TRUE(Opened(p).empty());
}

TEST_F(TrayPhone, NoNetworkReleasesThePhoneAndOpensNothing)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")));
    // The version file's server is gone: the connection test fails.
    p.WriteIni("LaunchFlag=1\r\n", "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=0\r\nHandshakeWaitMs=0\r\n");
    p.WriteTable(RoutingTable("", LandingSection("*", "*", "*", "*", "", Landing("/page"))));
    p.WriteScenario(BenchPhone(com, "4a23"));
    ASSERT_TRUE(p.Start(Environment(p)));
    ASSERT_TRUE(p.WaitForLog("Network is not avaiable, so exit phone data collection thread and release device handle",
                             kWait + kPlugMs))
        << p.Log();
    Sleep(1000);
    EXPECT_TRUE(Opened(p).empty());
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

// The Android choice by LaunchFlag: the media application (the recorder under its name) where it is
// installed, as the menu would choose it; the portal needs a phone on the network, which this one is not.
TEST_F(TrayPhone, AndroidPhoneOpensTheUsersChoice)
{
    const char* const mediaKey = "SOFTWARE\\Corvalin\\Corvalin Dlxm";
    const struct {
        const char* launchFlag;
        bool mediaInstalled;
        const char* flagAfter;
        bool mediaStarted;
    } cases[] = {
        {"1", true, "3", true},
        {"2", true, "3", true},  // no portal: the media application instead
        {"0", true, "0", false},
        {"1", false, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LaunchFlag ") + c.launchFlag + (c.mediaInstalled ? " with" : " without") +
                     " the media application");
        TrayProgram p;
        Prepare(p, "<ANDROID><device pid=\"0x4a30\" pdesc=\"Android\"/></ANDROID>",
                "<ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE>");
        p.WriteIni(std::string("LaunchFlag=") + c.launchFlag + "\r\n");
        const CString media = p.File("media");
        CreateDirectoryA(media, nullptr);
        ASSERT_TRUE(CopyFileA(HALVANE_TOOLS_DIR "\\recorder.exe", media + "\\Dlxm.exe", FALSE));
        if (c.mediaInstalled) {
            ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, mediaKey, "TargetDir", REG_SZ, media.GetString(),
                                      static_cast<DWORD>(media.GetLength() + 1)),
                      ERROR_SUCCESS);
        }
        p.WriteScenario(AndroidPhone());
        ASSERT_TRUE(p.Start(Environment(p)));
        // Every choice releases the phone and ends the state machine.
        ASSERT_TRUE(p.WaitForLog("Release device[id = 0] interface[name = Corvalin Test Command]", kWait + kPlugMs))
            << p.Log();
        EXPECT_TRUE(p.WaitForLog("Finished State machine, checking whether we detect a valid device for KZUM", kWait));
        EXPECT_NE(p.Log().find("Start a new thread to launch android's app"), std::string::npos);
        EXPECT_EQ(p.Log().find("Start a new thread to collect phone data"), std::string::npos);
        if (c.mediaStarted) {
            const std::string line = WaitForOpened(p);
            EXPECT_NE(line.find("Dlxm.exe"), std::string::npos) << line;
            EXPECT_TRUE(p.WaitForTrace("info=\"Launching Corvalin Dlxm ...\"", kWait)) << p.Trace();
        } else {
            Sleep(1000);
            EXPECT_TRUE(Opened(p).empty());
        }
        if (c.launchFlag == std::string("1") && !c.mediaInstalled) {
            EXPECT_TRUE(p.WaitForTrace("info=\"No application available\"", kWait)) << p.Trace();
        }
        EXPECT_TRUE(testsupport::PumpUntil([&] { return p.Option("LaunchFlag") == c.flagAfter; }, kWait))
            << p.Option("LaunchFlag");
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, mediaKey);
    }
}

// An Android phone of the routing table's list reached over USB networking: its services come from the
// loopback BLAN peer at the phone's own address, and its portal answers on port 8080 of that address (one
// of loopback's own). The user chose the portal.
TEST_F(TrayPhone, NetworkAndroidPhoneOpensItsPortal)
{
    // By process and second: neither another run nor a closed connection of an earlier one holds it.
    const std::string address = "127.83." + std::to_string((GetCurrentProcessId() >> 2) & 0xFF) + "." +
                                std::to_string(GetTickCount() / 1000 % 254 + 1);
    traytest::LoopbackHttpServer portal(address.c_str(), 8080);
    ASSERT_TRUE(portal.Running()) << address;
    portal.Serve("/", {200, "portal"});
    TrayProgram p;
    blanpeer::BlanPeerProcess peer;
    ASSERT_TRUE(peer.Start("--address " + address + " --service \"Corvalin Test Command=echo\"", p.Folder()))
        << peer.Failure();
    Prepare(p, "<ANDROID><device pid=\"0x4a10\" pdesc=\"Corvalin Phone\"/></ANDROID>",
            "<ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE>");
    p.WriteIni("LaunchFlag=2\r\n", "[Phone Access]\r\nPortalNetwork=127.0.0.0/8\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n");
    const std::string qtk = testsupport::ReadFileText(p.File("QTK.ini"));
    ASSERT_TRUE(testsupport::WriteFileText(p.File("QTK.ini"),
                                           qtk + "[BLAN]\r\nREADY_WAIT=0\r\nTEST_CMD_PORT_STATUS=1\r\nSERVICE_PORT=" +
                                               std::to_string(peer.Port("service-port")) + "\r\n"));
    blantest::PhoneNet net;
    net.hostAddress = "127.0.0.2";
    net.dhcpServer = address;  // the phone's own address
    net.plugged = false;
    p.WriteScenario(blantest::BlanTree(net) + "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:2\n");
    ASSERT_TRUE(p.Start(Environment(p)));

    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log() << p.CoreLog();
    EXPECT_NE(line.find("\"http://" + address + ":8080\""), std::string::npos) << line;
    EXPECT_GE(portal.Requests("/"), 1) << "the portal is tested before it is opened";
    EXPECT_TRUE(p.WaitForTrace("info=\"Launching Corva Phone Portal ...\"", kWait)) << p.Trace();
    EXPECT_EQ(p.Option("LaunchFlag"), "2");
    EXPECT_TRUE(p.WaitForLog("Release device[id = ", kWait)) << p.Log();
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

TEST_F(TrayPhone, MakersProgramRunningRefusesThePhone)
{
    const std::string com = Env("HALVANE_TEST_PLAIN_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    Prepare(p, LandingSection("*", "*", "*", "*", "", Landing("/page")));
    p.WriteScenario(BenchPhone(com, "4a25"));
    // One of the routing table's maker's programs, running for the whole test.
    trayapp::RunningProgram maker(p.File("Dlxm.exe"));
    ASSERT_TRUE(maker.Running());
    ASSERT_TRUE(p.Start(Environment(p)));
    EXPECT_TRUE(p.WaitForLog("Find Corva APP is running, Ignore device arrival[id = ", kWait + kPlugMs)) << p.Log();
    Sleep(1000);
    EXPECT_TRUE(Opened(p).empty());
    EXPECT_EQ(p.Log().find("Start a new thread to collect phone data"), std::string::npos);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

}  // namespace
