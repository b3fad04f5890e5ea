// RoutingTable.xml reads on a fixture table: settings and their defaults, the lists, the landing-page lookup.
#include "tests/tray/TrayTestEnv.h"
#include "tray/RoutingTable.h"

#include <gtest/gtest.h>

namespace {

using traytest::FixturePath;
using traytest::TrayTestEnv;

// Reads a RoutingTable.xml through CRoutingTable and checks the settings, the lists and the
// landing page found for a phone. The fixture copies the file into the environment's program files
// before each test, and a test that needs another content, or no file, changes that copy before it
// builds its CRoutingTable. The lookup tests pass in an array of phone texts that is also an
// output: matched entries come back as the table's own texts, so they check the array as well as
// the page.
class RoutingTableTest : public ::testing::Test {
protected:
    RoutingTableTest() : log(t.Env().programFolder)
    {
        log.SetLevel(2);
        // FALSE lets the copy overwrite a file that is already there.
        CopyFileA(FixturePath("RoutingTable.xml"), t.File("RoutingTable.xml"), FALSE);
    }
    bool Logged(const std::string& text) { return t.Read("HalvaneLog.txt").find(text) != std::string::npos; }

    // Declared ahead of log, whose constructor needs the folder.
    TrayTestEnv t;
    CAppLog log;
};

TEST_F(RoutingTableTest, SettingsOfTheFixture)
{
    CRoutingTable table(&log, t.Env());
    ASSERT_TRUE(table.IsLoaded());
    RoutingSettings s = table.ReadSettings();
    EXPECT_FALSE(s.driverCheck);  // 2: only 1 enables
    EXPECT_TRUE(s.apCheck);
    // 2 and 5 differ from the defaults 1 and 3 that the next test expects, so they can only come
    // from the file.
    EXPECT_EQ(s.routingTableCycle, 2);
    EXPECT_EQ(s.autoUpdateCycle, 5);
    EXPECT_EQ(s.enableUrl, 1);  // absent: landing pages stay on
    EXPECT_TRUE(s.stateMachine);
    EXPECT_EQ(s.defaultUrl, "http://landing.example.test/default");
    EXPECT_EQ(s.dotNetFrameworkUrl, "http://dl.example.test/dotnetfx.exe");
    EXPECT_EQ(s.dotNetFrameworkW2kUrl, "http://dl.example.test/dotnetfx-w2k.exe");
    EXPECT_EQ(s.zupdDownloadUrl, "http://dl.example.test/zupd.exe");
    EXPECT_TRUE(table.IsStateMachineEnabled());
}

TEST_F(RoutingTableTest, DefaultsForAbsentNodesAndForNoTable)
{
    const struct {
        const char* name;
        const char* content;  // nullptr: no file
        bool loads;
    } cases[] = {
        {"empty CONFIG", "<CONFIG><SETTING/></CONFIG>", true},
        {"no file", nullptr, false},
        {"not XML", "this is no table", false},
    };
    for (const auto& c : cases) {
        // Removes the fixture's copy or the file of the case before; without this the "no file"
        // case would still find a table.
        DeleteFileA(t.File("RoutingTable.xml"));
        if (c.content) {
            ASSERT_TRUE(t.Write("RoutingTable.xml", c.content));
        }
        CRoutingTable table(&log, t.Env());
        // IsLoaded returns a BOOL, and the comparison with FALSE turns it into a bool that can be
        // set against loads.
        EXPECT_EQ(table.IsLoaded() != FALSE, c.loads) << c.name;
        RoutingSettings s = table.ReadSettings();
        // These defaults are the same for a table that loads without the nodes and for one that
        // does not load; of the settings checked here only zupdDownloadUrl tells the two apart.
        EXPECT_TRUE(s.driverCheck) << c.name;
        EXPECT_TRUE(s.apCheck) << c.name;
        EXPECT_EQ(s.routingTableCycle, 1) << c.name;
        EXPECT_EQ(s.autoUpdateCycle, 3) << c.name;
        EXPECT_EQ(s.enableUrl, 1) << c.name;
        EXPECT_FALSE(s.stateMachine) << c.name;
        EXPECT_EQ(s.defaultUrl, "") << c.name;
        EXPECT_EQ(s.dotNetFrameworkUrl, "") << c.name;
        // The built-in installer address stands in only when there is no table at all.
        EXPECT_EQ(s.zupdDownloadUrl, c.loads ? CString() : t.Env().builtInZupdDownloadUrl) << c.name;
        CStringArray names;
        AndroidPidList pids;
        // The return value says whether there was a table to read, not whether it held names: the
        // empty CONFIG gives TRUE with 0 names.
        EXPECT_EQ(table.GetCorvaAppNames(names) != FALSE, c.loads) << c.name;
        EXPECT_EQ(names.GetSize(), 0);
        EXPECT_EQ(table.LoadAndroidPidList(pids) != FALSE, c.loads) << c.name;
        EXPECT_EQ(pids.GetSize(), 0);
        // No composite list to read, whether the table loads or not.
        CString tornel = "stale";
        // tornel starts as "stale", so the empty text afterwards shows that the call clears its
        // output even when it returns FALSE.
        EXPECT_FALSE(table.GetTornelComposite(tornel)) << c.name;
        EXPECT_EQ(tornel, "") << c.name;
    }
}

TEST_F(RoutingTableTest, ProgramAndAndroidLists)
{
    CRoutingTable table(&log, t.Env());
    CStringArray names;
    ASSERT_TRUE(table.GetCorvaAppNames(names));
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_EQ(names[0], "Dlxm.exe");
    EXPECT_EQ(names[1], "ZupdTool.exe");

    AndroidPidList pids;
    ASSERT_TRUE(table.LoadAndroidPidList(pids));
    ASSERT_EQ(pids.GetSize(), 3);
    EXPECT_EQ(pids[0].pid, "0x2d66");
    EXPECT_EQ(pids[0].pdesc, "corvalin tornel");
    // An entry with only one of its two texts stays in the list, with the other one empty: here
    // the pid without pdesc, next the reverse.
    EXPECT_EQ(pids[1].pid, "0x41e2");
    EXPECT_EQ(pids[1].pdesc, "");
    EXPECT_EQ(pids[2].pid, "");
    EXPECT_EQ(pids[2].pdesc, "quorla");

    CStringArray kzum;
    ASSERT_TRUE(table.GetKzumDescriptions(kzum));
    ASSERT_EQ(kzum.GetSize(), 2);
    EXPECT_EQ(kzum[0], "tornel");
    EXPECT_EQ(kzum[1], "quorla x");

    CString tornel, quorla;
    EXPECT_TRUE(table.GetTornelComposite(tornel));
    EXPECT_TRUE(table.GetQuorlaComposite(quorla));
    // A composite comes back as one string with its ids separated by a space and without the 0x
    // that the pid lists keep.
    EXPECT_EQ(tornel, "2d66 2d67");
    EXPECT_EQ(quorla, "41e2");

    AndroidPidList msd;
    ASSERT_TRUE(table.GetPwxMsdDevices(msd));
    ASSERT_EQ(msd.GetSize(), 1);
    EXPECT_EQ(msd[0].pid, "0x2d68");
    EXPECT_EQ(msd[0].pdesc, "tornel msd");
}

CStringArray Phone(const char* carrier, const char* flex, const char* sw, const char* model)
{
    CStringArray info;
    // SetSize fills the array with empty strings, so entries not set below are empty. Entry 0 gets
    // a fixed number that the lookup must leave alone.
    info.SetSize(PHONEINFO_COUNT);
    info[0] = "359881030314356";
    info[PHONEINFO_CARRIER] = carrier;
    info[PHONEINFO_FLEX] = flex;
    info[PHONEINFO_SW_VERSION] = sw;
    info[PHONEINFO_MODEL] = model;
    return info;
}

TEST_F(RoutingTableTest, LandingPageByCarrierFlexVersionAndModelWithFallbacks)
{
    const struct {
        const char* name;
        const char *carrier, *flex, *sw, *model;
        bool found;
        const char *url, *appendData;
        const char *mCarrier, *mFlex, *mSw, *mModel;  // the match copy afterwards, in the table's own texts
    } cases[] = {
        {"every step by substring, any case", "NORDTEL Wireless", "FX1-2009.b", "R2.07", "CV-K7 Pro", true,
         "http://landing.example.test/nordtel/k7", "1", "nordtel", "fx1", "r2", "k7"},
        {"model falls back to *", "nordtel", "fx1", "r2.01", "Z9", true, "http://landing.example.test/nordtel/fx1-any",
         "", "nordtel", "fx1", "r2", "*"},
        {"the version picks its phone node", "Nordtel", "xFX1x", "R3.1", "K7", true,
         "http://landing.example.test/nordtel/fx1-r3", "0", "nordtel", "fx1", "r3", "*"},
        {"flex falls back to *: N/A page", "nordtel", "QQ9", "r2", "k7", true, "N/A", "", "nordtel", "*", "*", "*"},
        {"carrier falls back to *", "Unknown Telecom", "f", "s", "m", true, "http://landing.example.test/anyone", "0",
         "*", "*", "*", "*"},
        {"no flex and no * under the carrier", "sunwave", "zz", "a", "m", false, "", "", "sunwave", "zz", "a", "m"},
        {"no version under the flex", "sunwave", "s1", "b", "m", false, "", "", "sunwave", "s1", "b", "m"},
    };
    for (const auto& c : cases) {
        CRoutingTable table(&log, t.Env());
        // The steps go carrier, flex, version, model, and each takes its candidates from the node
        // chosen so far. So "K7" finds k7 under the r2 phone but falls back to * under r3.
        CStringArray match = Phone(c.carrier, c.flex, c.sw, c.model);
        LandingPage page;
        EXPECT_EQ(table.FindLandingPage(match, page) != FALSE, c.found) << c.name;
        EXPECT_EQ(page.url, c.url) << c.name;
        EXPECT_EQ(page.appendData, c.appendData) << c.name;
        // Without a match an entry keeps the phone's own text: "zz" stays "zz" when the carrier
        // has neither a fitting flex nor a *.
        EXPECT_EQ(match[PHONEINFO_CARRIER], c.mCarrier) << c.name;
        EXPECT_EQ(match[PHONEINFO_FLEX], c.mFlex) << c.name;
        EXPECT_EQ(match[PHONEINFO_SW_VERSION], c.mSw) << c.name;
        EXPECT_EQ(match[PHONEINFO_MODEL], c.mModel) << c.name;
        EXPECT_EQ(match[0], "359881030314356") << c.name;
    }
    // The XPath is built from the replaced entries, 'r2' and not "R2.07", because its = compares
    // whole values and the phone's own texts would select nothing.
    EXPECT_TRUE(
        Logged("[VIDUZID IZIR] strXPath4 for find phone model name: "
               "/CONFIG/config/carrier[@id='nordtel']/phone[@flex='fx1' and @sw='r2']/model\r\n"));
    EXPECT_TRUE(
        Logged("[VIDUZID IZIR] strXPath5 for find matched url: "
               "/CONFIG/config/carrier[@id='nordtel']/phone[@flex='fx1' and @sw='r2']/model[@name='k7']\r\n"));
    EXPECT_TRUE(Logged("[VIDUZID IZIR] find matched url http://landing.example.test/nordtel/k7\r\n"));
    EXPECT_TRUE(Logged("[VIDUZID IZIR] can not find matched phone info from routing table\r\n"));
}

TEST_F(RoutingTableTest, NoTableFindsNoLandingPage)
{
    DeleteFileA(t.File("RoutingTable.xml"));
    CRoutingTable table(&log, t.Env());
    // With the fixture in place these texts would lead to the k7 page, so only the deleted file
    // can make the lookup fail.
    CStringArray match = Phone("nordtel", "fx1", "r2", "k7");
    LandingPage page;
    EXPECT_FALSE(table.FindLandingPage(match, page));
    EXPECT_TRUE(Logged("InitializeXMLDocument() return false, it is a exception.As usual,should return true!"));
}

TEST_F(RoutingTableTest, MatchPrefersTheFirstContainedCandidateThenTheStar)
{
    CRoutingTable table(&log, t.Env());
    const struct {
        const char* value;
        std::vector<const char*> candidates;
        bool matched;
        const char* result;
    } cases[] = {
        {"ABCDEF", {"*", "cd", "ab"}, true, "cd"},
        {"ABCDEF", {"x", "*"}, true, "*"},
        {"ABCDEF", {"x", "y"}, false, "ABCDEF"},
        {"ABCDEF", {"x", ""}, true, ""},  // an empty candidate occurs in every value
        {"", {"a", "*"}, true, "*"},
        {"abc", {}, false, "abc"},
    };
    for (const auto& c : cases) {
        // Only the carrier entry matters here; the candidates are passed in directly, so the
        // outcome does not depend on what the fixture contains.
        CStringArray match = Phone("", "", "", "");
        match[PHONEINFO_CARRIER] = c.value;
        CStringArray candidates;
        for (const char* s : c.candidates) candidates.Add(s);
        // Candidates are tried in the order given and case is ignored. For "ABCDEF" the leading
        // "*" is passed over, then "cd" is contained and wins, although "ab" stands earlier in the
        // value. The star counts only when no other candidate fits.
        EXPECT_EQ(table.MatchPhoneInfo(match, PHONEINFO_CARRIER, candidates) != FALSE, c.matched) << c.value;
        // The result is the candidate's own spelling, "cd" and not "CD"; with no match, or no
        // candidates at all, the value stays as it was.
        EXPECT_EQ(match[PHONEINFO_CARRIER], c.result) << c.value;
    }
}

}  // namespace
