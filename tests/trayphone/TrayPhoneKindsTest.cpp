// Phones of the other kinds on Halvane.exe's main road: one read by test commands on the maker's driver
// interface and a Qualcomm phone read over DIAG, each with its landing page and query.
#include "tests/trayphone/TrayPhoneFixture.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace trayphone;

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
}  // namespace
