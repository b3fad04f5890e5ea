// The routing-table download against our own HTTP server on loopback: the version decides, and only a
// whole table that loads with its CONFIG root replaces the good one.
#include "tests/tray/LoopbackHttpServer.h"
#include "tests/tray/TrayTestEnv.h"
#include "tray/HttpDownload.h"
#include "tray/RoutingTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using traytest::LoopbackHttpServer;
using traytest::TrayTestEnv;

// Runs the routing table download against replies set up on a loopback server, then checks the
// file on disk, the retry flag, the request counts and the log. Table builds the XML both for the
// table in place and for the one offered; the marker in DEFAULT_URL tells which of the two is on
// disk. The fixture keeps the text of the placed table in good, so PlaceTable has to run before a
// test compares against it. Two further tests drive the downloader alone, for its error codes and
// its timeout.
std::string Table(const std::string& version, const std::string& versionUrl, const std::string& tableUrl,
                  const std::string& marker)
{
    return "<?xml version=\"1.0\"?>\r\n<CONFIG><SETTING>"
           "<ROUTING_TABLE_VERSION>" +
           version +
           "</ROUTING_TABLE_VERSION>"
           "<ROUTING_TABLE_VERSION_URL>" +
           versionUrl +
           "</ROUTING_TABLE_VERSION_URL>"
           "<ROUTING_TABLE_URL>" +
           tableUrl +
           "</ROUTING_TABLE_URL>"
           "<DEFAULT_URL>" +
           marker +
           "</DEFAULT_URL>"
           "</SETTING></CONFIG>\r\n";
}

// What the server sends when the table is asked for; with each value but Whole the table in place
// must survive.
enum class TableReply { Whole, NotFound, Truncated, NotXml, OtherRoot, WithEntities };

// result is the expected return value of DownloadRoutingTable, and 1 does not imply a replacement:
// a table that is already current gives 1 with replaced false. needDownload is expected twice, in
// the caller's variable and in the stored option.
struct Case {
    const char* name;
    const char* current;  // ROUTING_TABLE_VERSION of the table in place
    const char* newest;   // Version of RtVersion.ini
    bool namesUrl;        // DownloadUrl given (else ROUTING_TABLE_URL is used)
    TableReply reply;
    int result;
    bool replaced;
    DWORD needDownload;
};

class RoutingDownload : public ::testing::Test {
protected:
    RoutingDownload() : log(t.Env().programFolder)
    {
        log.SetLevel(1);
        EXPECT_TRUE(server.Running());
        // A proxy from the build machine's environment must not stand between us and loopback.
        SetEnvironmentVariableA("http_proxy", nullptr);
        SetEnvironmentVariableA("https_proxy", nullptr);
    }

    void PlaceTable(const char* version, const std::string& versionUrl)
    {
        // ROUTING_TABLE_URL is the same in each placed table, so /default-table.xml is where the
        // download must go when the version file names no address.
        good = Table(version, versionUrl, server.Url("/default-table.xml"), "good");
        ASSERT_TRUE(t.Write("RoutingTable.xml", good));
    }
    void ServeVersion(const char* newest, bool namesUrl)
    {
        // Without namesUrl the DownloadUrl line is still there but empty, and the download has to
        // treat that as no address given.
        std::string ini = "[Routing Table]\r\nVersion=" + std::string(newest) +
                          "\r\nDownloadUrl=" + (namesUrl ? server.Url("/named-table.xml") : std::string()) + "\r\n";
        server.Serve("/RtVersion.ini", {200, ini});
    }
    void ServeTable(const char* path, TableReply reply)
    {
        // The offered table says 13 whatever version RtVersion.ini announces, even in the 9 to 10
        // case; the checks go by the marker "fresh", not by this number.
        std::string fresh = Table("13", server.Url("/RtVersion.ini"), server.Url("/default-table.xml"), "fresh");
        switch (reply) {
            case TableReply::Whole:
                server.Serve(path, {200, fresh});
                break;
            case TableReply::NotFound:
                // The body is well-formed and has a CONFIG root, so it is the status that has to
                // stop it.
                server.Serve(path, {404, "<CONFIG/>"});
                break;
            case TableReply::Truncated:
                // Half the bytes go out under a Content-Length for all of them, so the connection
                // ends before the announced size is reached.
                server.Serve(path, {200, fresh, fresh.size() / 2});
                break;
            case TableReply::NotXml:
                server.Serve(path, {200, "<html><body>maintenance</body>"});
                break;
            case TableReply::OtherRoot:
                server.Serve(path, {200, "<?xml version=\"1.0\"?><OTHER><SETTING/></OTHER>"});
                break;
            case TableReply::WithEntities:
                // A whole table with its CONFIG root, which would freeze every later read of it.
                fresh.insert(fresh.find("<CONFIG>"),
                             "<!DOCTYPE CONFIG [<!ENTITY e \"" + std::string(1000, 'e') + "\">]>");
                server.Serve(path, {200, fresh});
                break;
        }
    }
    DWORD IniNeedDownload()
    {
        DWORD v = 0;
        // Read through a new helper, so the value comes from the stored option and not from the
        // CRoutingTable under test.
        CConfigXmlHelper(nullptr, t.Env()).GetOption(GeneralOption::NeedDownloadRoutingTable, v);
        return v;
    }
    bool Logged(const std::string& text) { return t.Read("HalvaneLog.txt").find(text) != std::string::npos; }

    // t is declared first because log takes its folder on construction; members are built in this
    // order and destroyed in reverse.
    TrayTestEnv t;
    CAppLog log;
    LoopbackHttpServer server;
    std::string good;
};

TEST_F(RoutingDownload, VersionDecidesAndOnlyAWholeTableReplacesTheGoodOne)
{
    const Case cases[] = {
        {"newer version, named address", "12", "13", true, TableReply::Whole, 1, true, 0},
        {"newer version, table's own address", "12", "13", false, TableReply::Whole, 1, true, 0},
        {"numeric, not textual: 9 < 10", "9", "10", true, TableReply::Whole, 1, true, 0},
        {"same version", "12", "12", true, TableReply::Whole, 1, false, 0},
        {"older on the server", "12", "3", true, TableReply::Whole, 1, false, 0},
        {"table 404", "12", "13", true, TableReply::NotFound, 0, false, 1},
        {"table truncated", "12", "13", true, TableReply::Truncated, 0, false, 1},
        {"table not XML", "12", "13", false, TableReply::NotXml, 0, false, 1},
        {"table with another root", "12", "13", true, TableReply::OtherRoot, 0, false, 1},
        {"table with entity declarations", "12", "13", true, TableReply::WithEntities, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceTable(c.current, server.Url("/RtVersion.ini"));
        ServeVersion(c.newest, c.namesUrl);
        const char* tablePath = c.namesUrl ? "/named-table.xml" : "/default-table.xml";
        ServeTable(tablePath, c.reply);
        // The stored flag starts as the opposite of what is expected, 1 for 0 and 0 for 1, so the
        // check below passes only if the download itself wrote it.
        CConfigXmlHelper(nullptr, t.Env()).SetOption(GeneralOption::NeedDownloadRoutingTable, 1 - c.needDownload);
        // The counts add up over all cases on the one server, so each case compares the difference
        // from here.
        int before = server.Requests(tablePath);

        // 77 is neither of the expected values, so a call that leaves the variable alone is
        // noticed.
        DWORD member = 77;
        EXPECT_EQ(CRoutingTable(&log, t.Env()).DownloadRoutingTable(&member), c.result);

        std::string now = t.Read("RoutingTable.xml");
        EXPECT_EQ(now.find("<DEFAULT_URL>fresh</DEFAULT_URL>") != std::string::npos, c.replaced);
        // The marker alone would miss a damaged file; the whole text must equal the one PlaceTable
        // wrote.
        if (!c.replaced) {
            EXPECT_EQ(now, good);
        }
        // For 9 and 10 stoi gives 10 > 9 and one request is expected, where a comparison as text
        // would put "9" last. For 12 and 3 the table must not be requested at all.
        bool newer = std::stoi(c.newest) > std::stoi(c.current);
        EXPECT_EQ(server.Requests(tablePath) - before, newer ? 1 : 0);
        EXPECT_EQ(member, c.needDownload);
        EXPECT_EQ(IniNeedDownload(), c.needDownload);
        // Neither file may be left behind, whether the download succeeded or failed.
        EXPECT_FALSE(t.Exists("RtVersion.ini"));
        EXPECT_FALSE(t.Exists("RoutingTable.xml.download"));
        // The table in place still loads and names its version file, so a later run can repair it.
        CRoutingTable after(nullptr, t.Env());
        EXPECT_TRUE(after.IsLoaded());
    }
    // Checked once after the loop, as the cases share one log; the default address is used by the
    // cases whose namesUrl is false.
    EXPECT_TRUE(Logged("[DL ROUTING TABLE] using default url of routing table: " + server.Url("/default-table.xml")));
    EXPECT_TRUE(Logged("[DL ROUTING TABLE] Download routing table failed!"));
    EXPECT_TRUE(Logged("[DL ROUTING TABLE] current routing table version is: 12"));
}

TEST_F(RoutingDownload, ReadersNeverStopTheReplaceNorSeeAPartialTable)
{
    // One thread reads the table as the program's timers and handlers do, without a pause; every
    // download must still replace it, and every read must find a whole table.
    PlaceTable("100", server.Url("/RtVersion.ini"));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    // The reader passes no log, so log is used by the main thread alone. It builds a new
    // CRoutingTable on each turn, so its reads fall at any point of a replacement.
    std::thread reader([&] {
        while (!done) {
            CRoutingTable table(nullptr, t.Env());
            // Each table placed or served in this test has a text in DEFAULT_URL, so an empty one
            // counts as a broken read just as a failed load does.
            if (!table.IsLoaded() || table.ReadSettings().defaultUrl.IsEmpty()) ++broken;
            ++reads;
        }
    });
    // Forty downloads, from 101 to 140, each one version above the table that the round before
    // left in place.
    for (int version = 101; version <= 140; ++version) {
        std::string v = std::to_string(version);
        server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=" + v + "\r\nDownloadUrl=" +
                                                 server.Url(("/t" + v + ".xml").c_str()) + "\r\n"});
        // The table carries the announced version itself; otherwise the next round would compare
        // against the wrong number. Its ROUTING_TABLE_URL can be empty because DownloadUrl names
        // the address.
        server.Serve("/t" + v + ".xml", {200, Table(v, server.Url("/RtVersion.ini"), "", "v" + v)});
        DWORD member = 77;
        EXPECT_EQ(CRoutingTable(&log, t.Env()).DownloadRoutingTable(&member), 1) << v;
        EXPECT_EQ(member, 0u) << v;
        EXPECT_NE(t.Read("RoutingTable.xml").find("<DEFAULT_URL>v" + v + "</DEFAULT_URL>"), std::string::npos) << v;
    }
    // Set before the join, which would otherwise wait forever. The counters are read only after
    // it, when they can no longer change.
    done = true;
    reader.join();
    // Shows that the reader really ran; with no reads at all, broken would be 0 as well and prove
    // nothing.
    EXPECT_GT(reads.load(), 10);
    EXPECT_EQ(broken.load(), 0);
}

TEST_F(RoutingDownload, VersionFileUnreachableLeavesTableAndRetryFlag)
{
    // versionUrl is a std::string because two of the addresses contain a port known only at run
    // time.
    const struct {
        const char* name;
        std::string versionUrl;
    } cases[] = {
        {"version file 404", server.Url("/missing-RtVersion.ini")},
        {"server down", "http://127.0.0.1:" + std::to_string(traytest::UnusedLoopbackPort()) + "/RtVersion.ini"},
        {"no version address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceTable("12", c.versionUrl);
        // The flag starts at 0 and member at 77, and both must come out unchanged; a failed table
        // download would set them to 1.
        CConfigXmlHelper(nullptr, t.Env()).SetOption(GeneralOption::NeedDownloadRoutingTable, 0);
        DWORD member = 77;
        EXPECT_EQ(CRoutingTable(&log, t.Env()).DownloadRoutingTable(&member), 0);
        EXPECT_EQ(t.Read("RoutingTable.xml"), good);
        EXPECT_EQ(member, 77u);  // no retry flag for a version file
        EXPECT_EQ(IniNeedDownload(), 0u);
        EXPECT_FALSE(t.Exists("RtVersion.ini"));
    }
    EXPECT_TRUE(Logged("[DL ROUTING TABLE] Download version file failed!"));
}

TEST_F(RoutingDownload, ServerGoingDownBeforeTheTableLeavesTheGoodOne)
{
    // The version file comes from one server, the table's address points at a port nobody serves.
    PlaceTable("12", server.Url("/RtVersion.ini"));
    std::string downUrl = "http://127.0.0.1:" + std::to_string(traytest::UnusedLoopbackPort()) + "/t.xml";
    server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=13\r\nDownloadUrl=" + downUrl + "\r\n"});
    // Starts at 0, so the 1 expected below has to come from the call: version 13 beats 12, and
    // only the table itself is out of reach.
    DWORD member = 0;
    EXPECT_EQ(CRoutingTable(&log, t.Env()).DownloadRoutingTable(&member), 0);
    EXPECT_EQ(t.Read("RoutingTable.xml"), good);
    EXPECT_EQ(member, 1u);
    EXPECT_EQ(IniNeedDownload(), 1u);
}

TEST_F(RoutingDownload, NoTableInPlaceCannotBeUpdated)
{
    // PlaceTable is not called here. The download has to give up before it touches the flag, so
    // member keeps its 77.
    DWORD member = 77;
    EXPECT_EQ(CRoutingTable(&log, t.Env()).DownloadRoutingTable(&member), 0);
    EXPECT_TRUE(Logged("[DL ROUTING TABLE] InitializeXMLDocument() return false!"));
    EXPECT_EQ(member, 77u);
}

TEST_F(RoutingDownload, DownloaderChecksStatusLengthLimitAndAddress)
{
    server.Serve("/ok", {200, "hello"});
    server.Serve("/short", {200, std::string(1000, 'x'), 10});
    server.Serve("/gone", {404, "nope"});
    server.Serve("/big", {200, std::string(5000, 'b')});
    tray::DownloadOptions small;
    small.timeoutMs = 3000;
    // The limit lies between the bodies: 5 bytes of /ok and the 1000 announced by /short stay
    // below 4096, and the 5000 of /big go over it.
    small.maxBytes = 4096;
    const struct {
        std::string url;
        tray::DownloadError error;
    } cases[] = {
        {server.Url("/ok"), tray::DownloadError::None},
        {server.Url("/short"), tray::DownloadError::Truncated},
        {server.Url("/gone"), tray::DownloadError::HttpStatus},
        {server.Url("/big"), tray::DownloadError::TooLarge},
        {"file:///c:/windows/win.ini", tray::DownloadError::BadAddress},
        {"", tray::DownloadError::BadAddress},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so a failed download must remove the earlier file and not
        // merely write nothing.
        ASSERT_TRUE(t.Write("out.bin", "previous"));
        EXPECT_EQ(tray::DownloadUrlToFile(c.url.c_str(), t.File("out.bin"), small), c.error) << c.url;
        if (c.error == tray::DownloadError::None) {
            EXPECT_EQ(t.Read("out.bin"), "hello");
        } else {
            EXPECT_FALSE(t.Exists("out.bin")) << c.url;
        }
    }
}

TEST_F(RoutingDownload, StalledServerEndsTheDownloadWithinItsTimeout)
{
    LoopbackHttpServer::Reply midBody{200, std::string(1000, 's'), 10};
    // The first 10 of 1000 bytes arrive, then nothing for 4 seconds; holdBeforeMs below puts the
    // silence ahead of the status line instead.
    midBody.holdMs = 4000;
    LoopbackHttpServer::Reply noAnswer{200, "late"};
    noAnswer.holdBeforeMs = 4000;
    server.Serve("/stall-body", midBody);
    server.Serve("/stall-head", noAnswer);
    tray::DownloadOptions quick;
    quick.timeoutMs = 500;
    for (const char* path : {"/stall-body", "/stall-head"}) {
        ASSERT_TRUE(t.Write("out.bin", "previous"));
        ULONGLONG start = GetTickCount64();
        // Which error is reported is left open; what counts is that it is not None.
        EXPECT_NE(tray::DownloadUrlToFile(server.Url(path).c_str(), t.File("out.bin"), quick),
                  tray::DownloadError::None)
            << path;
        // 3000 lies below the 4000 ms of silence, so the client cannot simply have waited for the
        // server, and far enough above the 500 ms timeout for a slow machine.
        EXPECT_LT(GetTickCount64() - start, 3000u) << path;
        EXPECT_FALSE(t.Exists("out.bin")) << path;
    }
}

}  // namespace
