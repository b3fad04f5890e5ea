// HalvaneLog.txt: the exact line format, the kinds' prefixes, the level gate, breaks in a text, lines under threads.
#include "tests/tray/TrayTestEnv.h"
#include "tray/AppLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

using traytest::TrayTestEnv;

// The stamp holds the calling thread's id, so it matches only lines logged by the same thread. The
// width of 10 includes "0x", which makes 19 + 2 + 10 + 2 = 33 characters.
std::string Stamp(const SYSTEMTIME& t)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d [%#010x] ", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, static_cast<unsigned>(GetCurrentThreadId()));
    return buf;
}

// Splits at CR LF only, so a lone CR or LF that reached the file stays inside a line and spoils
// the comparison. "a\r\nb\r\n" gives "a" and "b" and leaves start at 6, the size of the text; an
// unfinished last line fails the check.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

TEST(AppLog, LineIsStampThreadIdPrefixAndTextEndedByCrLf)
{
    TrayTestEnv t;
    CAppLog log(t.Env().programFolder);
    EXPECT_EQ(log.GetPath(), t.File("HalvaneLog.txt"));
    // The second may turn between reading the clock here and in Log, so the stamp of either side
    // is accepted.
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    log.Log(LOG_SRP, "value %d of %s", 7, "seven");
    GetLocalTime(&after);
    std::string text = t.Read("HalvaneLog.txt");
    std::string tail = "[SRP] value 7 of seven\r\n";
    EXPECT_TRUE(text == Stamp(before) + tail || text == Stamp(after) + tail) << text;
    // "0x" and eight hex digits whatever the id's size.
    ASSERT_GE(text.size(), 33u);
    EXPECT_EQ(text.substr(19, 4), " [0x");
    EXPECT_EQ(text.substr(31, 2), "] ");
}

TEST(AppLog, EveryKindHasItsPrefix)
{
    const struct {
        LogKind kind;
        const char* prefix;
    } cases[] = {
        {LOG_AUTO_UPDATE, "[AUTO UPDATE] "},
        {LOG_DL_ROUTING_TABLE, "[DL ROUTING TABLE] "},
        {LOG_SRP, "[SRP] "},
        {LOG_LANDING_ZONE, "[VIDUZID IZIR] "},
        {LOG_PHONE_INFO, "[PHONE INFO] "},
        {LOG_RAW_PHONE_INFO, "[RAW PHONE INFO] "},
        {LOG_UTILITY, "[UTILITY] "},
        {LOG_STATE_MACHINE, "[STATE MACHINE] "},
        {LOG_KZUM, "[KZUM] "},
        {LOG_PLAIN, ""},
    };
    TrayTestEnv t;
    CAppLog log(t.Env().programFolder);
    for (const auto& c : cases) LogAlways(&log, c.kind, "x");
    std::vector<std::string> lines = Lines(t.Read("HalvaneLog.txt"));
    // Stops the test on a wrong count, because the loop uses the line index to look into cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        // The stamp with the thread id is 33 characters and ends in its one blank.
        EXPECT_EQ(lines[i].substr(33), std::string(cases[i].prefix) + "x") << i;
    }
}

TEST(AppLog, LevelGatesNormalAndVerboseButNeverFailures)
{
    // The level is unsigned, so the -1 of a missing key becomes 0xFFFFFFFF, the highest value, and
    // turns verbose lines on.
    const struct {
        DWORD level;
        bool always, normal, verbose;
    } cases[] = {
        {0, true, false, false}, {1, true, true, false},         {2, true, true, true},
        {7, true, true, true},   {0xFFFFFFFF, true, true, true},  // LogLevel missing from Halvane.ini reads -1
    };
    for (const auto& c : cases) {
        // A new folder for each level, or the lines of an earlier case would still be found in the
        // file.
        TrayTestEnv t;
        CAppLog log(t.Env().programFolder);
        log.SetLevel(c.level);
        log.LogAlways(LOG_PLAIN, "always");
        Log(&log, LOG_PLAIN, "normal");
        LogVerbose(&log, LOG_PLAIN, "verbose");
        std::string text = t.Read("HalvaneLog.txt");
        // LOG_PLAIN has no prefix, so the text follows the "] " of the stamp directly; with the CR
        // LF behind it the search matches the whole text of a line.
        EXPECT_EQ(text.find("] always\r\n") != std::string::npos, c.always) << c.level;
        EXPECT_EQ(text.find("] normal\r\n") != std::string::npos, c.normal) << c.level;
        EXPECT_EQ(text.find("] verbose\r\n") != std::string::npos, c.verbose) << c.level;
    }
}

// A line break inside a text (CR LF, a lone CR or a lone LF) continues the entry without a stamp, on a line
// that begins with a tab: whatever the text holds, no line of the file begins with it.
TEST(AppLog, LineBreakInTextContinuesWithoutStampAndFileGrows)
{
    // CR LF counts as one break, but a LF before it is a break of its own:
    // "first\n\r\nsecond\rthird" has three breaks, and the empty piece between the first two still
    // gets its tab.
    const struct {
        const char* text;
        std::vector<std::string> lines;  // after the entry's first line "[KZUM] first"
    } cases[] = {
        {"first\nsecond", {"\tsecond"}},
        {"first\r\nsecond", {"\tsecond"}},
        {"first\rsecond", {"\tsecond"}},
        {"first\n\r\nsecond\rthird", {"\t", "\tsecond", "\tthird"}},
        {"first\n", {""}},  // a break at the end starts nothing
    };
    for (const auto& c : cases) {
        TrayTestEnv t;
        // Written before the log exists, so the check of the first line proves that logging
        // appends and does not start the file anew.
        ASSERT_TRUE(t.Write("HalvaneLog.txt", "earlier run\r\n"));
        CAppLog log(t.Env().programFolder);
        // The text goes in as an argument and not as the format, so a percent sign in it would not
        // be interpreted.
        log.Log(LOG_KZUM, "%s", c.text);
        log.Log(LOG_KZUM, "next");
        std::vector<std::string> lines = Lines(t.Read("HalvaneLog.txt"));
        // The three extra lines are the earlier run, the entry's first line and the closing "next"
        // entry.
        ASSERT_EQ(lines.size(), c.lines.size() + 3) << c.text;
        EXPECT_EQ(lines.front(), "earlier run");
        EXPECT_EQ(lines[1].substr(33), "[KZUM] first") << c.text;
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[2 + i], c.lines[i]) << c.text;
        EXPECT_EQ(lines.back().substr(33), "[KZUM] next") << c.text;
    }
}

TEST(AppLog, NoFormatNoFolderOrNoLogIsANoOp)
{
    TrayTestEnv t;
    CAppLog log(t.Env().programFolder);
    log.LogAlways(LOG_PLAIN, nullptr);
    // Neither creating the log nor a null format makes the file; it appears only with a first
    // line.
    EXPECT_FALSE(t.Exists("HalvaneLog.txt"));
    // The folder does not exist, so the line is lost without an error, and the last check shows
    // that it did not land in the program folder instead.
    CAppLog lost(t.File("no such folder"));
    lost.LogAlways(LOG_PLAIN, "goes nowhere");
    // The free function accepts a null log, so callers without one need no check of their own.
    LogAlways(nullptr, LOG_PLAIN, "no log object");
    EXPECT_FALSE(t.Exists("HalvaneLog.txt"));
}

TEST(AppLog, LinesFromManyThreadsNeverInterleave)
{
    TrayTestEnv t;
    CAppLog log(t.Env().programFolder);
    // A long run of a single letter: a piece of another thread's line inside it would end the
    // %300[p] match early and fail the scan.
    const std::string payload(300, 'p');
    constexpr int kThreads = 8, kLines = 100;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&log, &payload, i] {
            for (int n = 0; n < kLines; ++n) log.Log(LOG_PHONE_INFO, "%d:%s:%d", i, payload.c_str(), n);
        });
    for (std::thread& th : threads) th.join();
    std::vector<std::string> lines = Lines(t.Read("HalvaneLog.txt"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> perThread(kThreads, 0);
    for (const std::string& line : lines) {
        ASSERT_EQ(line.substr(19, 4), " [0x") << line;
        std::string rest = line.substr(33);
        ASSERT_EQ(rest.rfind("[PHONE INFO] ", 0), 0u) << line;
        int thread = -1, n = -1;
        // 300 characters and the terminating zero, matching the width given to sscanf.
        char middle[301] = {};
        // 13 is the length of "[PHONE INFO] ", so the scan starts at the thread number.
        ASSERT_EQ(std::sscanf(rest.c_str() + 13, "%d:%300[p]:%d", &thread, middle, &n), 3) << line;
        EXPECT_EQ(std::string(middle), payload);
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        // Lines of different threads may alternate freely, but each thread's own numbers must
        // appear as 0, 1, 2 and so on, so the counter holds the next one expected.
        EXPECT_EQ(n, perThread[static_cast<size_t>(thread)]++) << "a thread's lines keep their order";
    }
}

}  // namespace
