// RegisteredDevcieList.txt: the exact line format and scrambling, lookups by key, and the list staying
// whole and valid under bad lines, outside edits and concurrent writers.
#include "tests/update/UpdateTestEnv.h"
#include "update/DeviceListFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using updatetest::UpdateTestEnv;

// A complete record with fixed values; the nickname is built from model and serial, so
// Device("356") has "M-356". The concurrency test relies on every record having the same warranty
// text.
RegisteredDevice Device(const char* serial, const char* model = "M")
{
    RegisteredDevice d;
    d.serial_num = serial;
    d.model_name = model;
    d.nick_name = CString(model) + "-" + serial;
    d.serial_type = "IMEI";
    d.Warranty_status = "IN WARRANTY";
    d.Update_status = "0";
    d.reg_date = "20240101";
    return d;
}

// Splits at \r\n without unscrambling. Empty lines are kept as empty strings and text after the
// last line end is dropped: "a\r\n\r\nb" gives "a" and "".
std::vector<std::string> RawLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(LineScrambler, ExchangesEvenPositionsWithTheirMirrorsAndUndoesItself)
{
    // Position 0 changes places with position 2, and the middle one is its own mirror.
    EXPECT_EQ(CLineScrambler::Scramble("abc"), "cba");
    // An exchange happens once per pair, from the even position in the first half. 1 and 8, and 3
    // and 6, therefore keep their places.
    EXPECT_EQ(CLineScrambler::Scramble("0123456789"), "9173546280");  // 0<->9, 2<->7, 4<->5
    EXPECT_EQ(CLineScrambler::Scramble(""), "");
    EXPECT_EQ(CLineScrambler::Scramble("x"), "x");
    // Both steps must also bring back bytes outside ASCII, whose pairs may be torn apart while the
    // line is scrambled.
    for (const char* line : {"ab", "abcd", "serial;nick;IMEI;model;;;;;", "\xC4\xE3\xBA\xC3;double-byte"})
        EXPECT_EQ(CLineScrambler::Unscramble(CLineScrambler::Scramble(line)), line);
}

TEST(DeviceRecord, FormatAndParse)
{
    RegisteredDevice empty;
    empty.serial_num = "S";
    CString line;
    ASSERT_TRUE(CDeviceListFile::FormatRecord(empty, line));
    // Each of the 24 fields ends with a semicolon: the serial number, 22 empty fields and the
    // reminder count. The count comes last and is written as 0, not left empty.
    EXPECT_EQ(line, "S" + std::string(23, ';') + "0;");

    RegisteredDevice d = Device("356");
    // The count is a single byte, so 300 is kept as 300 - 256 = 44.
    d.remind_cnt = static_cast<BYTE>(300 & 0xFF);
    // Separators and line ends inside a value would shift the fields or split the line. Each such
    // character becomes one blank, so \r\n turns into two.
    d.AP_Version = "ver;with;separators";
    d.PRI = "line\r\nbreak";
    ASSERT_TRUE(CDeviceListFile::FormatRecord(d, line));
    RegisteredDevice back;
    ASSERT_TRUE(CDeviceListFile::ParseRecord(line, back));
    EXPECT_EQ(back.remind_cnt, 44);
    EXPECT_EQ(line.Right(4), ";44;");
    EXPECT_EQ(back.AP_Version, "ver with separators");  // a value never breaks its line
    EXPECT_EQ(back.PRI, "line  break");
    EXPECT_EQ(back.nick_name, "M-356");

    // A failed parse must leave the caller's record as it was, which the old serial number shows
    // afterwards.
    RegisteredDevice untouched = Device("keep");
    // One separator too few and one too many; only a line with exactly 24 is a record.
    for (int n : {23, 25}) {
        EXPECT_FALSE(CDeviceListFile::ParseRecord(CString(std::string(static_cast<size_t>(n), ';')), untouched)) << n;
    }
    EXPECT_EQ(untouched.serial_num, "keep");
    // A bad key is refused, not cleaned like the other values, since a changed key would name
    // another device.
    for (const char* badKey : {"", "a;b", "a\r\nb"}) {
        RegisteredDevice k = Device(badKey);
        EXPECT_FALSE(CDeviceListFile::FormatRecord(k, line)) << badKey;
    }
}

TEST(DeviceListFile, LinesAreScrambledRecordsAreFoundByTheirKeyOnly)
{
    UpdateTestEnv t;
    CDeviceListFile store(TRUE, t.Folder());
    EXPECT_TRUE(t.Exists("RegisteredDevcieList.txt"));  // made at construction
    ASSERT_TRUE(store.AddRecord(Device("111", "Alpha")));
    ASSERT_TRUE(store.AddRecord(Device("222", "Beta")));
    RegisteredDevice again = Device("111", "Alpha");
    again.AP_Version = "2.0";
    ASSERT_TRUE(store.AddRecord(again));  // the line of its key is replaced, not repeated

    std::vector<std::string> lines = RawLines(t.Read("RegisteredDevcieList.txt"));
    // The replaced record also keeps its place: the line of key 111 is still the first one.
    ASSERT_EQ(lines.size(), 2u);
    CString plain;
    CDeviceListFile::FormatRecord(again, plain);
    EXPECT_EQ(lines[0], CLineScrambler::Scramble(plain).str());
    EXPECT_NE(lines[0], plain.str());

    RegisteredDevice found;
    ASSERT_TRUE(store.GetRegRecord("111", found));
    EXPECT_EQ(found.AP_Version, "2.0");
    // An empty key must find nothing, although every line begins with an empty string.
    EXPECT_FALSE(store.GetRegRecord("", found));
    EXPECT_FALSE(store.GetRegRecord("Alpha-111", found));  // inside another field
    EXPECT_FALSE(store.GetRegRecord("20240101", found));
    // UpdateRecord changes only a line that exists. Adding is left to AddRecord, so the count
    // below stays at 2.
    EXPECT_FALSE(store.UpdateRecord("333", Device("333")));

    int count = 0;
    ASSERT_TRUE(store.CountRecords(count));
    EXPECT_EQ(count, 2);
    // Read with scrambling off, no line begins with its serial number.
    EXPECT_FALSE(CDeviceListFile(FALSE, t.Folder()).GetRegRecord("111", found));
    EXPECT_FALSE(CDeviceListFile(FALSE, t.Folder()).GetRegRecord("222", found));
}

TEST(DeviceListFile, LinesThatDoNotParseAreNeitherCountedReadNorFoundAndSurviveRewrites)
{
    UpdateTestEnv t;
    CString good1;
    CString good2;
    CDeviceListFile::FormatRecord(Device("111"), good1);
    CDeviceListFile::FormatRecord(Device("222"), good2);
    // Begins with a valid key but has 5 separators instead of 24.
    std::string broken = "222;only;a;few;fields;";
    // Four ended lines, namely a record, an empty line, the broken line and a second record,
    // followed by text without a line end.
    std::string text = CLineScrambler::Scramble(good1).str() + "\r\n\r\n" +
                       CLineScrambler::Scramble(broken.c_str()).str() + "\r\n" + CLineScrambler::Scramble(good2).str() +
                       "\r\n" + "trailing text without end";
    ASSERT_TRUE(t.Write("RegisteredDevcieList.txt", text));

    CDeviceListFile store(TRUE, t.Folder());
    CArray<RegisteredDevice> records;
    ASSERT_TRUE(store.ReadAllRecords(records));
    ASSERT_EQ(records.GetSize(), 2);  // no empty record, no repeat of the previous line
    EXPECT_EQ(records[0].serial_num, "111");
    EXPECT_EQ(records[1].serial_num, "222");
    int count = 0;
    store.CountRecords(count);
    EXPECT_EQ(count, 2);

    // The broken line of key 222 comes first: the valid one is what is found and updated.
    RegisteredDevice found;
    ASSERT_TRUE(store.GetRegRecord("222", found));
    EXPECT_EQ(found.nick_name, "M-222");
    RegisteredDevice changed = found;
    changed.Update_status = "1";
    ASSERT_TRUE(store.UpdateRecord("222", changed));
    std::vector<std::string> lines = RawLines(t.Read("RegisteredDevcieList.txt"));
    ASSERT_EQ(lines.size(), 4u);  // the outside edit stays, the text after the last line end goes
    // Index 2, because the empty line at index 1 is kept as well.
    EXPECT_EQ(CLineScrambler::Unscramble(lines[2].c_str()), broken.c_str());
    EXPECT_EQ(t.Read("RegisteredDevcieList.txt").find("trailing"), std::string::npos);
    ASSERT_TRUE(store.GetRegRecord("222", found));
    EXPECT_EQ(found.Update_status, "1");
}

// Each access builds its own CDeviceListFile on the same folder, so the protection has to work
// between objects and cannot rest on a member of one.
TEST(DeviceListFile, ConcurrentWritersLoseNothingAndReadersSeeWholeLists)
{
    UpdateTestEnv t;
    std::vector<std::thread> writers;
    std::atomic<bool> partial{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            CArray<RegisteredDevice> records;
            CDeviceListFile(TRUE, t.Folder()).ReadAllRecords(records);
            // All writers store the same warranty text, so a record read from a half-written list
            // would show up as a different value.
            for (const RegisteredDevice& r : records)
                if (r.Warranty_status != "IN WARRANTY") partial = true;
        }
    });
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&t, w] {
            for (int i = 0; i < 10; ++i) {
                CString serial;
                // Writer 3 in round 7 makes "307". The 40 keys must all differ, because a repeated
                // key replaces its line and the final count would fall short.
                serial.Format("%d%02d", w, i);
                CDeviceListFile(TRUE, t.Folder()).AddRecord(Device(serial));
            }
        });
    }
    // The reader is told to stop only after the last writer has ended, so it reads during all the
    // writing.
    for (std::thread& th : writers) th.join();
    done = true;
    reader.join();
    int count = 0;
    ASSERT_TRUE(CDeviceListFile(TRUE, t.Folder()).CountRecords(count));
    // Adding a record rewrites a shared list; if two writers started from the same old one, a
    // record would be lost and the count would be below 40.
    EXPECT_EQ(count, 40);
    EXPECT_FALSE(partial);
    EXPECT_FALSE(t.Exists("RegisteredDevcieList.txt.tmp"));
}

}  // namespace
