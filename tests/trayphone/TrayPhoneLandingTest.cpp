// The tray program's main road with the real Halvane.exe: a simulated phone on the real-COM-port bench is
// plugged in, read over AT, returned to its normal mode and released, and the page the routing table
// names for it is opened by the default browser, a recorder here; a second phone meanwhile is only
// released. The routing table's branches decide what opens.
#include "tests/trayphone/TrayPhoneFixture.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace trayphone;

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
    EXPECT_EQ(OpenedByTheEnd(p).size(), 1u);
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
        if (!c.opened.empty()) {
            const std::string line = WaitForOpened(p);
            EXPECT_NE(line.find("\" " + c.opened), std::string::npos) << line << "\n" << p.Log();
            EXPECT_EQ(line.find("\"\""), std::string::npos) << "one pair of quotes: " << line;
        }
        if (c.sections.find(">N/A<") != std::string::npos) {
            EXPECT_TRUE(p.WaitForLog("Launch nothing", kWait)) << p.Log();
            EXPECT_TRUE(p.WaitForTrace("info=\"Corvalin Phone has been successfully detected.\"", kWait)) << p.Trace();
        }
        const std::vector<std::string> opened = OpenedByTheEnd(p);
        EXPECT_EQ(opened.size(), c.opened.empty() ? 0u : 1u) << (opened.empty() ? "" : opened.front());
    }
}
}  // namespace
