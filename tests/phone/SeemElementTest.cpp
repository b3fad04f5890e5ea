// SEEM elements: names, the byte operations, the archive records as golden bytes, and the load rules.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tray/phone/SeemElement.h"

namespace {

using Bytes = std::vector<BYTE>;

// Contents is taken while the archive is still open, so the result holds what Serialize has put
// into the file by then.
Bytes Save(CSeemElement& element)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    element.Serialize(ar);
    return file.Contents();
}

// The archive exception's cause, or -1 when the load went through.
int Load(CSeemElement& element, const Bytes& bytes)
{
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
        element.Serialize(ar);
    } catch (CArchiveException* e) {
        const int cause = e->m_cause;
        // MFC throws this exception by pointer and the catcher must free it, so the cause is
        // copied out first.
        e->Delete();
        return cause;
    }
    return -1;
}

// Gives a copy, so the result stays valid for comparison after the element is resized or loaded
// again.
Bytes Data(const CSeemElement& e)
{
    return Bytes(e.Data(), e.Data() + e.GetLength());
}

// Writes first, first + 1 and so on, wrapping after 0xFF, over the element's whole length. Since
// neighbouring bytes differ, a shifted, cleared or untouched byte shows up in a comparison.
void Fill(CSeemElement& e, BYTE first)
{
    Bytes b(e.GetLength());
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(first + i);
    e.SetData(b.data(), e.GetLength());
}

// The base record of an element as a phone tool saves it.
Bytes BaseRecord(WORD id, DWORD nv, const Bytes& data, WORD version = 1, DWORD magic = 0x20020927)
{
    // A 14-byte header, low byte first: magic (4), version (2), id (2), NV flag (4) and data
    // length (2), then the data. Id 279 is 0x0117 and is stored as 17 01.
    Bytes b = {BYTE(magic),       BYTE(magic >> 8),      BYTE(magic >> 16), BYTE(magic >> 24),
               BYTE(version),     BYTE(version >> 8),    BYTE(id),          BYTE(id >> 8),
               BYTE(nv),          BYTE(nv >> 8),         BYTE(nv >> 16),    BYTE(nv >> 24),
               BYTE(data.size()), BYTE(data.size() >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Appends a subclass's own record to the base record, the order in which Serialize writes them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The kind chooses the key: number 4 is IMEI as an element but SCM ID as an NV item. A number
// without an entry gives an empty name, not an error.
TEST(SeemElement, NamesComeFromTheSharedTableByElementOrNvKey)
{
    EXPECT_EQ(CSeemElementString(383, 80, 0).GetName(), "Version Of Flex Files");
    EXPECT_EQ(CSeemElementBlock(4, 9, 0).GetName(), "IMEI");
    EXPECT_EQ(CSeemElement(4, 4, CSeemElement::kNvItemKind).GetName(), "SCM ID");
    EXPECT_EQ(CSeemElement(4695, 4, CSeemElement::kNvItemKind).GetName(), "CGPS 1X PDE Server Addr IPV4");
    EXPECT_EQ(CSeemElement(10021, 4, CSeemElement::kNvItemKind).GetName(), "");  // 60021 is no key
    EXPECT_EQ(CSeemElement(3, 4, 0).GetName(), "");
    EXPECT_TRUE(CSeemElementAvailPUB(1, 1, 0).IsKindOf(RUNTIME_CLASS(CSeemElementAvail)));
    EXPECT_STREQ(CSeemElementAvailPUB(1, 1, 0).GetRuntimeClass()->m_lpszClassName, "CSeemElementAvailPUB");
    EXPECT_FALSE(CSeemElementBlock(1, 1, 0).IsKindOf(RUNTIME_CLASS(CSeemElementString)));
}

// A call that would pass the end returns false and changes nothing: 5 + 4 is 9, over the length of
// 8, and the bytes checked next still come from the earlier write.
TEST(SeemElement, ByteOperationsStayInsideTheData)
{
    CSeemElement e(279, 8, 0);
    EXPECT_EQ(Data(e), Bytes(8, 0));
    const BYTE src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(e.WriteAt(src, 5, 3));  // offset + count == length
    EXPECT_FALSE(e.WriteAt(src, 5, 4));
    EXPECT_EQ(Data(e), (Bytes{0, 0, 0, 0, 0, 1, 2, 3}));
    // A shorter source keeps the length of 8 and zeroes the rest, so the 1, 2, 3 written at offset
    // 5 are gone.
    EXPECT_TRUE(e.SetData(src, 2));
    EXPECT_EQ(Data(e), (Bytes{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(e.SetData(src, 9));
    BYTE out[9] = {};
    EXPECT_FALSE(e.GetData(out, 9));
    EXPECT_FALSE(e.ReadAt(out, 7, 2));
    EXPECT_TRUE(e.ReadAt(out, 0, 2));
    EXPECT_EQ(out[1], 2);
    auto copy = e.GetDataCopy();
    EXPECT_EQ(Bytes(copy.get(), copy.get() + 8), Data(e));
    // Resize does not keep the old contents: the 1 and 2 at the front become zero as well.
    e.Resize(3);
    EXPECT_EQ(Data(e), Bytes(3, 0));

    CSeemElementString s(383, 4, 0);
    s.SetValue("flex");
    Fill(s, 1);
    // Clears both stores, the string value and the base bytes, but keeps the length of 4.
    s.Clear();
    EXPECT_EQ(s.GetValue(), "");
    EXPECT_EQ(Data(s), Bytes(4, 0));
}

// Element 56 takes over a longer source's length. Element 279 refuses a source of another length
// even though the ids match.
TEST(SeemElement, CopyFromNeedsTheSameIdAndOnlyRecentCallsChangeLength)
{
    CSeemElement longer(56, 6, 0), shorter(56, 3, 0), other(57, 3, 0);
    Fill(longer, 10);
    Fill(shorter, 20);
    EXPECT_FALSE(shorter.CopyFrom(other));
    EXPECT_TRUE(shorter.CopyFrom(longer));  // grows
    EXPECT_EQ(Data(shorter), Data(longer));
    CSeemElement small(56, 3, 0);
    Fill(small, 30);
    EXPECT_TRUE(longer.CopyFrom(small));  // keeps 6, zeroes past 3
    EXPECT_EQ(Data(longer), (Bytes{30, 31, 32, 0, 0, 0}));

    CSeemElement a(279, 4, 0), b(279, 5, 0), c(279, 4, 0);
    Fill(c, 7);
    EXPECT_FALSE(a.CopyFrom(b));
    EXPECT_TRUE(a.CopyFrom(c));
    EXPECT_EQ(Data(a), Data(c));
}

TEST(SeemElement, ArchiveRecordsAsGoldenBytes)
{
    CSeemElement base(279, 4, 0);
    const BYTE four[] = {1, 2, 3, 4};
    base.SetData(four, 4);
    EXPECT_EQ(Save(base), (Bytes{0x27, 0x09, 0x02, 0x20, 0x01, 0x00, 0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                 0x01, 0x02, 0x03, 0x04}));

    // 10021 is 0x2725, stored as 25 27, and the NV flag follows as a four-byte 1.
    CSeemElement nv(10021, 2, CSeemElement::kNvItemKind);
    EXPECT_EQ(Save(nv),
              (Bytes{0x27, 0x09, 0x02, 0x20, 0x01, 0x00, 0x25, 0x27, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));

    // The string goes into a second record with its own magic and version, behind a length byte.
    // SetValue leaves the base data alone, so the base record still holds one zero byte.
    CSeemElementString flex(383, 1, 0);
    flex.SetValue("Fx");
    EXPECT_EQ(Save(flex), (Bytes{0x27, 0x09, 0x02, 0x20, 0x01, 0x00, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00,
                                 0x01, 0x00, 0x00, 0x19, 0x02, 0x03, 0x20, 0x01, 0x00, 0x02, 'F',  'x'}));

    // With length 0 the base record has no data bytes, and the state's record follows directly
    // with its magic, its version and two zero bytes.
    CSeemElementState state(90, 0, 0);
    EXPECT_EQ(Save(state), BaseRecord(90, 0, {}) + Bytes({0x28, 0x09, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00}));

    // After its magic and version the record stores the record size, 3, and the record count, 1,
    // as 16-bit values.
    CSeemElementRecord record(56, 3, 0);
    EXPECT_EQ(Save(record),
              BaseRecord(56, 0, {0, 0, 0}) + Bytes({0x19, 0x02, 0x03, 0x20, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00}));
}

// Lengths up to 254 take one byte. From 255 an FF is followed by 16 bits, and from 0xFFFE by FF FF
// and then 32 bits, because MFC keeps 0xFFFE in the 16-bit place as its mark for wide strings.
// 70000 is 0x11170, stored as 70 11 01 00.
TEST(SeemElement, StringLengthsTakeTheArchivesThreeForms)
{
    struct Case {
        size_t length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    // The 14-byte base header without data, then the string record's magic (4) and version (2):
    // the length prefix starts at offset 20.
    const size_t stringAt = BaseRecord(383, 0, {}).size() + 6;
    for (const Case& c : cases) {
        CSeemElementString s(383, 0, 0);
        s.SetValue(CString(std::string(c.length, 'v')));
        const Bytes saved = Save(s);
        // Must be an ASSERT: the iterators below would run past the end of a record that is too
        // short.
        ASSERT_EQ(saved.size(), stringAt + c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(Bytes(saved.begin() + stringAt, saved.begin() + stringAt + c.prefix.size()), c.prefix) << c.length;
        CSeemElementString back(383, 0, 0);
        EXPECT_EQ(Load(back, saved), -1) << c.length;
        EXPECT_EQ(back.GetValue().GetLength(), static_cast<int>(c.length));
    }
}

TEST(SeemElement, LoadRulesOfTheBaseRecord)
{
    const int kOk = -1, kBad = CArchiveException::badIndex, kShort = CArchiveException::endOfFile;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CSeemElement>()> make;
        Bytes saved;
        int result;
        Bytes data;  // afterwards
    };
    // Returns a maker, so each case starts with a fresh element filled from 0x80. Bytes that a
    // load did not touch can then be told from loaded and zeroed ones.
    auto element = [](WORD id, WORD length, int kind = 0) {
        return [=] {
            auto e = std::make_unique<CSeemElement>(id, length, kind);
            Fill(*e, 0x80);
            return e;
        };
    };
    const Bytes b300(300, 0x11), b256(256, 0x22), b10(10, 0x33);
    Bytes kept300 = b256;  // 256 read into an element of 300; the rest stays as it was
    // Continues the pattern of Fill with the same wrap: offset 256 holds 0x80 again.
    for (int i = 256; i < 300; ++i) kept300.push_back(static_cast<BYTE>(0x80 + i));
    // Element 74 zeroes what the saved data does not cover, unlike the 300-byte element above,
    // which keeps its old bytes there.
    Bytes zeroed512 = b300;
    zeroed512.resize(512, 0);
    Bytes cut = BaseRecord(279, 0, {1, 2, 3, 4});
    // The header still promises four bytes but only two follow. The load fails at the end of the
    // file with those two already stored, so a failed load can leave an element half changed.
    cut.resize(cut.size() - 2);
    // A wrong magic, version, id or NV flag is refused before any data byte changes. Two old NV
    // numbers are accepted under a new one, each only for its own partner: 401 into 4695 and 426
    // into 4704.
    const Case cases[] = {
        {"same layout", element(279, 3), BaseRecord(279, 0, {1, 2, 3}), kOk, {1, 2, 3}},
        {"version 0", element(279, 3), BaseRecord(279, 0, {1, 2, 3}, 0), kOk, {1, 2, 3}},
        {"version 2", element(279, 3), BaseRecord(279, 0, {1, 2, 3}, 2), kBad, {0x80, 0x81, 0x82}},
        {"bad magic", element(279, 3), BaseRecord(279, 0, {1, 2, 3}, 1, 0x20020928), kBad, {0x80, 0x81, 0x82}},
        {"other id", element(279, 3), BaseRecord(280, 0, {1, 2, 3}), kBad, {0x80, 0x81, 0x82}},
        {"401 into 4695", element(4695, 2, 1), BaseRecord(401, 1, {7, 8}), kOk, {7, 8}},
        {"401 into 401", element(401, 2, 1), BaseRecord(401, 1, {7, 8}), kOk, {7, 8}},
        {"401 into 4704", element(4704, 2, 1), BaseRecord(401, 1, {7, 8}), kBad, {0x80, 0x81}},
        {"426 into 4704", element(4704, 2, 1), BaseRecord(426, 1, {7, 8}), kOk, {7, 8}},
        {"nv flag differs", element(279, 2), BaseRecord(279, 1, {7, 8}), kBad, {0x80, 0x81}},
        {"74 shorter keeps its length", element(74, 512), BaseRecord(74, 0, b300), kOk, zeroed512},
        {"74 longer grows", element(74, 4), BaseRecord(74, 0, b10), kOk, b10},
        {"256 into a longer one", element(279, 300), BaseRecord(279, 0, b256), kOk, kept300},
        {"other length resizes", element(279, 4), BaseRecord(279, 0, b10), kOk, b10},
        {"cut short", element(279, 4), cut, kShort, {1, 2, 0x82, 0x83}},
    };
    for (const Case& c : cases) {
        auto e = c.make();
        EXPECT_EQ(Load(*e, c.saved), c.result) << c.name;
        EXPECT_EQ(Data(*e), c.data) << c.name;
    }
}

TEST(SeemElement, LoadRulesOfTheSubclassRecords)
{
    const int kOk = -1, kBad = CArchiveException::badIndex;
    const Bytes stringTail = {0x19, 0x02, 0x03, 0x20, 0x01, 0x00, 0x03, 'a', 'b', 'c'};
    CSeemElementString s(383, 2, 0);
    EXPECT_EQ(Load(s, BaseRecord(383, 0, {5, 6}) + stringTail), kOk);
    EXPECT_EQ(s.GetValue(), "abc");
    CSeemElementString wrongMagic(383, 2, 0);
    Bytes bad = stringTail;
    // Spoils only the low byte of the string record's magic; the base record before it stays valid
    // and is loaded first.
    bad[0] = 0x20;
    EXPECT_EQ(Load(wrongMagic, BaseRecord(383, 0, {5, 6}) + bad), kBad);
    EXPECT_EQ(Data(wrongMagic), (Bytes{5, 6}));  // the base record stays loaded

    CSeemElementState state(90, 1, 0);
    EXPECT_EQ(Load(state, BaseRecord(90, 0, {1}) + Bytes{0x28, 0x09, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00}), kOk);
    // The two bytes after the version must both be zero; here the second one is 1.
    EXPECT_EQ(Load(state, BaseRecord(90, 0, {1}) + Bytes{0x28, 0x09, 0x02, 0x20, 0x01, 0x00, 0x00, 0x01}), kBad);

    // A recent-call list saved as three records of 4 bytes, loaded into one record of 8.
    const Bytes records = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // After the magic and version: record size 4, record count 3.
    const Bytes layout = {0x19, 0x02, 0x03, 0x20, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00};
    CSeemElementRecord calls(56, 8, 0);
    EXPECT_EQ(Load(calls, BaseRecord(56, 0, records) + layout), kOk);
    // Only the first saved record is kept, zero-filled from 4 bytes to the element's own record
    // size of 8; the other two are dropped.
    EXPECT_EQ(Data(calls), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(calls.GetRecordSize(), 8);
    // The total is 12 bytes on both sides, but three records of 4 are not one record of 12. Only
    // element 56 converts between layouts.
    CSeemElementRecord other(279, 12, 0);
    EXPECT_EQ(Load(other, BaseRecord(279, 0, records) + layout), kBad);
    CSeemElementRecord same(279, 12, 0);
    EXPECT_EQ(
        Load(same, BaseRecord(279, 0, records) + Bytes{0x19, 0x02, 0x03, 0x20, 0x01, 0x00, 0x0C, 0x00, 0x01, 0x00}),
        kOk);

    CSeemElementRecord resized(279, 4, 0);
    Fill(resized, 1);
    // Unlike Resize, this keeps the bytes that fit: growing from 4 to 6 adds two zeros, and
    // shrinking to 2 cuts the end off.
    resized.ChangeRecordSize(6);
    EXPECT_EQ(Data(resized), (Bytes{1, 2, 3, 4, 0, 0}));
    resized.ChangeRecordSize(2);
    EXPECT_EQ(Data(resized), (Bytes{1, 2}));
}

}  // namespace
