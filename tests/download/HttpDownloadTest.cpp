// Downloads from the loopback download server: only a whole HTTP/1.x 200 reply with its length is a
// download; every transfer ends by its deadline; redirects are few and http(s) only.
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "tray/HttpDownload.h"
#include "tray/RoutingTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::PeerProcess;
using testsupport::ScratchDir;
using tray::DownloadError;

// Fetches from a loopback server process and checks both the outcome and what is left on disk.
// SetUp writes the files to serve, starts the server on their folder and has it record its
// requests; the path in a URL picks how the server behaves. Fetch puts an old file at the target
// before each download, so a failure has to remove that file too, which TargetExists shows. Tests
// adjust options before they fetch. The last test runs the routing-table check over the same
// server, with a program folder of its own.
class Download : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A proxy from the build machine's environment must not stand between us and loopback.
        SetEnvironmentVariableA("http_proxy", nullptr);
        SetEnvironmentVariableA("https_proxy", nullptr);
        // 3003 bytes with a tail of their own, so that a reply cut short cannot pass for the
        // whole.
        payload.assign(3000, 'p');
        payload += "end";
        ASSERT_TRUE(testsupport::WriteFileText(root.File("pkg.bin"), payload));
        ASSERT_TRUE(testsupport::WriteFileText(root.File("small.bin"), "0123456789abcdefghij"));
        ASSERT_TRUE(server.Start(testsupport::ToolPath("downloadserver.exe"),
                                 "--root \"" + root.Path().str() + "\" --record \"" + Record().str() + "\""));
        options.timeoutMs = 3000;
    }
    CString Record() const { return root.File("requests.txt"); }
    int Requests(const std::string& line) const
    {
        std::string text = testsupport::ReadFileText(Record());
        int n = 0;
        for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) ++n;
        return n;
    }
    tray::DownloadOutcome Fetch(const std::string& url)
    {
        testsupport::WriteFileText(Target(), "previous");
        return tray::DownloadUrlToFileEx(url.c_str(), Target(), options);
    }
    CString Target() const { return out.File("out.bin"); }
    bool TargetExists() const { return GetFileAttributesA(Target()) != INVALID_FILE_ATTRIBUTES; }

    ScratchDir root{"dlroot"};
    ScratchDir out{"dlout"};
    PeerProcess server;
    std::string payload;
    tray::DownloadOptions options;
};

TEST_F(Download, OnlyAWholeReplyOfStatus200WithItsLengthIsADownload)
{
    // A chunked reply is refused whether it is cut or not, and so is one without a length;
    // Truncated is kept for a body that ends before its declared length.
    const struct {
        const char* path;
        DownloadError error;
    } cases[] = {
        {"/files/pkg.bin", DownloadError::None},
        {"/redirect/3/files/pkg.bin", DownloadError::None},
        {"/status/404/pkg.bin", DownloadError::HttpStatus},
        {"/status/500/pkg.bin", DownloadError::HttpStatus},
        {"/short/pkg.bin", DownloadError::Truncated},
        {"/nolength/pkg.bin", DownloadError::NotWhole},
        {"/chunked/pkg.bin", DownloadError::NotWhole},
        {"/chunked-cut/pkg.bin", DownloadError::NotWhole},
        {"/bare", DownloadError::NotWhole},
        {"/nonhttp", DownloadError::NotWhole},
    };
    for (const auto& c : cases) {
        tray::DownloadOutcome got = Fetch(server.Url(c.path));
        EXPECT_EQ(got.error, c.error) << c.path << ": " << tray::DownloadErrorName(got.error);
        if (c.error == DownloadError::None) {
            EXPECT_EQ(testsupport::ReadFileText(Target()), payload) << c.path;
            // The status is that of the last reply, also after three redirects.
            EXPECT_EQ(got.httpStatus, 200u);
        } else {
            EXPECT_FALSE(TargetExists()) << c.path;
        }
    }
    EXPECT_EQ(Fetch(server.Url("/status/404/x")).httpStatus, 404u);
}

TEST_F(Download, RedirectsAreCappedAndNeverLeaveHttp)
{
    // The cap counts redirects, not requests: five pass and a sixth fails.
    options.maxRedirects = 5;
    EXPECT_EQ(Fetch(server.Url("/redirect/5/files/small.bin")).error, DownloadError::None);
    EXPECT_EQ(Fetch(server.Url("/redirect/6/files/small.bin")).error, DownloadError::Redirect);
    EXPECT_FALSE(TargetExists());

    tray::DownloadOutcome loop = Fetch(server.Url("/loop"));
    EXPECT_EQ(loop.error, DownloadError::Redirect);
    EXPECT_EQ(Requests("GET /loop"), 6);  // the first request and five redirects, then no more

    // Windows normally has a win.ini there, so a redirect that was followed to it would leave
    // something at the target.
    for (const char* to : {"/redirect-to/file:///c:/windows/win.ini", "/redirect-to/ftp://127.0.0.1/x"}) {
        tray::DownloadOutcome got = Fetch(server.Url(to));
        EXPECT_FALSE(got.ok()) << to;
        EXPECT_FALSE(TargetExists()) << to;
    }
    EXPECT_EQ(Fetch(server.Url("/redirect-to/ftp://127.0.0.1/x")).error, DownloadError::Redirect);
}

TEST_F(Download, EveryTransferEndsByItsDeadline)
{
    // No deadlineMs is set yet, so timeoutMs has to bound the whole transfer and not just a single
    // read: small.bin is 20 bytes, which at 300 ms each would take about 6 s against a limit of 1
    // s.
    options.timeoutMs = 1000;
    const char* paths[] = {
        "/drip/300/small.bin",       // one byte every 300 ms: each read is quick, the whole is not
        "/stall/pkg.bin",            // silent in the middle of the body
        "/slowhead/5000/small.bin",  // silent before the head
    };
    for (const char* path : paths) {
        ULONGLONG start = GetTickCount64();
        tray::DownloadOutcome got = Fetch(server.Url(path));
        ULONGLONG took = GetTickCount64() - start;
        EXPECT_FALSE(got.ok()) << path;
        EXPECT_LT(took, 2500u) << path;
        EXPECT_FALSE(TargetExists()) << path;
    }
    // A separate deadline lets a slow but steady transfer finish.
    options.timeoutMs = 2000;
    // 20 bytes at 100 ms each are about 2 s, as long as timeoutMs itself, so the 15 s deadline is
    // what gives this transfer room to finish.
    options.deadlineMs = 15000;
    EXPECT_EQ(Fetch(server.Url("/drip/100/small.bin")).error, DownloadError::None);
}

TEST_F(Download, CancelEndsATransferAtItsNextStep)
{
    // Manual reset and already signalled: the event stays set however often it is waited on, so
    // the transfer is cancelled from the start. The 10 s timeout below keeps a timeout from being
    // the cause. The options hold only the raw handle, so this owner must outlive the fetch.
    UniqueHandle cancel(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    options.cancelEvent = cancel.get();
    options.timeoutMs = 10000;
    EXPECT_EQ(Fetch(server.Url("/files/pkg.bin")).error, DownloadError::Cancelled);
    EXPECT_FALSE(TargetExists());
}

TEST_F(Download, AddressesAndServersThatCannotBeReached)
{
    // Nothing is expected to listen on port 1, so no connection comes about.
    std::string down = "http://127.0.0.1:1/files/pkg.bin";
    EXPECT_EQ(Fetch(down).error, DownloadError::Connect);
    // A scheme other than http or https is BadAddress when given directly, but Redirect when a
    // reply leads to it, as with ftp above.
    EXPECT_EQ(Fetch("file:///c:/windows/win.ini").error, DownloadError::BadAddress);
    EXPECT_EQ(Fetch("").error, DownloadError::BadAddress);
    // 100 is far below the 3003 bytes of pkg.bin.
    options.maxBytes = 100;
    EXPECT_EQ(Fetch(server.Url("/files/pkg.bin")).error, DownloadError::TooLarge);
}

TEST_F(Download, ProbeAsksWhetherAServerAnswersAtAll)
{
    // An error status or an endless redirect still counts as an answer, so the probe succeeds; a
    // failed connection does not.
    EXPECT_TRUE(tray::ProbeUrl(server.Url("/status/404/x").c_str(), options).ok());
    EXPECT_TRUE(tray::ProbeUrl(server.Url("/loop").c_str(), options).ok());
    EXPECT_EQ(tray::ProbeUrl("http://127.0.0.1:1/x", options).error, DownloadError::Connect);
}

}  // namespace

namespace {

// The routing-table check over the same server: a version file that does not arrive whole, or names no
// version, is a failed check; the table in place stays and no retry is marked.
TEST_F(Download, VersionFileThatIsNotWholeIsAFailedCheckNotVersionZero)
{
    ScratchDir program("dlprog");
    TrayEnvironment env;
    env.programFolder = program.Path();
    env.downloadTimeoutMs = 3000;
    CAppLog log(program.Path());
    ASSERT_TRUE(testsupport::WriteFileText(root.File("empty.ini"), ""));
    ASSERT_TRUE(testsupport::WriteFileText(root.File("noversion.ini"), "[Routing Table]\r\nVersion=\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(root.File("v13.ini"), "[Routing Table]\r\nVersion=13\r\nDownloadUrl=\r\n"));
    std::string table =
        "<?xml version=\"1.0\"?><CONFIG><SETTING><ROUTING_TABLE_VERSION>12</ROUTING_TABLE_VERSION>"
        "<ROUTING_TABLE_VERSION_URL>%s</ROUTING_TABLE_VERSION_URL></SETTING></CONFIG>";
    const struct {
        const char* path;
        int result;
    } cases[] = {
        {"/files/empty.ini", 0},     {"/files/noversion.ini", 0}, {"/short/v13.ini", 0}, {"/nolength/v13.ini", 0},
        {"/chunked-cut/v13.ini", 0}, {"/files/v13.ini", 0},  // a newer version, but the table's own address is empty:
                                                             // the download fails
    };
    for (const auto& c : cases) {
        std::string text = table;
        text.replace(text.find("%s"), 2, server.Url(c.path));
        ASSERT_TRUE(testsupport::WriteFileText(program.File("RoutingTable.xml"), text));
        // Puts the option back to 0, so that no case starts with a retry marked.
        CConfigXmlHelper(nullptr, env).SetOption(GeneralOption::NeedDownloadRoutingTable, 0);
        // 77 is a marker that shows whether the member was touched: it stays after a failed
        // version check and becomes 1 after a failed table download. The result is 0 both times
        // and cannot tell the two apart.
        DWORD member = 77;
        EXPECT_EQ(CRoutingTable(&log, env).DownloadRoutingTable(&member), c.result) << c.path;
        EXPECT_EQ(testsupport::ReadFileText(program.File("RoutingTable.xml")), text) << c.path;
        bool newer = std::string(c.path) == "/files/v13.ini";
        EXPECT_EQ(member, newer ? 1u : 77u) << c.path;  // only a table download that failed marks a retry
    }
    std::string logText = testsupport::ReadFileText(program.File("HalvaneLog.txt"));
    EXPECT_NE(logText.find("[DL ROUTING TABLE] Download version file failed!"), std::string::npos);
}

}  // namespace
