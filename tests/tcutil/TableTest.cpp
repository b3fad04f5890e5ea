// Command tables: the built-in tables from this module's resources, external .tdb files, row parsing,
// command lookups and support-data checks, the shared cache and failed loads.
#include "phonelib/core/QTKRecords.h"
#include "tcutil/TCUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/tcutil/TcTestBytes.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tctest;

namespace {

// Commands are followed from a loaded table to an encoded packet, with checks on the status code,
// the timeout and the opcode bytes. Open runs Init, which chooses a codec from protocol and
// technology and takes the cache slot numbered by tci. Objects on the same slot share one table,
// and the slot stays in use until they are destroyed. For that reason tests reset objects before
// reloading a slot, and TearDown clears the cache once the locals of a test are gone.
enum Family { kR9V, kTavx, kSci, kEtm };

// The resource is an id written with a leading #, the form in which Windows resource calls accept
// a number as a name. The tci value is also the cache slot, and the constants below use different
// ones, so they do not disturb one another.
struct TableKind {
    const char* resource;
    int tci, protocol, technology;
    Family family;
};
const TableKind kR9VTable = {"#2011", 0, 3, 2, kR9V};
const TableKind kTavxTable = {"#2013", 4, 5, 0, kTavx};
// With protocol 0 the technology selects the codec: 3 gives C_CDMA_SCIProtocol and 1 gives
// C_SCIProtocol.
const TableKind kCdmaTable = {"#2015", 2, 0, 3, kSci};
const TableKind kTdmaTable = {"#2017", 3, 0, 1, kSci};
const TableKind kR9V3GTable = {"#2019", 8, 3, 0, kR9V};
const TableKind kQlrTable = {"#2021", 9, 5, 0, kTavx};
const TableKind kEtmTable = {"#2025", 6, 6, 2, kEtm};

class Table : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed. Destroy refuses while a table is still
    // in use, so an object that outlived the body would leave its rows for the next test.
    void TearDown() override { C_TCTableCache::Destroy(); }

    // Without a status pointer a failed Init is reported here as a test failure; with one, the
    // caller judges it. The object is returned either way, and after a failed load it still counts
    // as a user of its slot. An empty name means the built-in resource.
    static std::unique_ptr<C_TC_UTIL> Open(const TableKind& k, C_TCIStatus* status = nullptr,
                                           const CString& name = CString(), int external = 0)
    {
        auto u = std::make_unique<C_TC_UTIL>();
        C_TCIStatus s =
            u->Init(name.IsEmpty() ? CString(k.resource) : name, k.tci, k.protocol, k.technology, "", "", external);
        if (status)
            *status = s;
        else
            EXPECT_TRUE(s.Succeeded()) << k.resource << " " << s.Format().GetString();
        return u;
    }
    // Acquire adds a use and Release takes it back, so the counts other tests check stay right.
    // The size is read before the release because the last release unloads the rows.
    static size_t Rows(int slot)
    {
        C_TCTableCache* cache = C_TCTableCache::Get();
        size_t n = cache->Acquire(slot)->size();
        cache->Release(slot);
        return n;
    }
    // The opcode as the family's packet carries it (SCI frames carry none: -1).
    static int OpcodeOf(Family f, const Bytes& p)
    {
        switch (f) {
            case kR9V:
                // The opcode has 12 bits, the upper four in the low half of byte 2. Opcode 4000 is
                // 0xFA0, so that half holds 0xF and byte 3 holds 0xA0.
                return ((p[2] & 0x0F) << 8) | p[3];
            case kTavx:
                return (p[2] << 8) | p[3];
            case kEtm:
                return p[3];
            default:
                return -1;
        }
    }
    // Sends length bytes of 0x11 as data. On failure the packet comes back empty, so callers must
    // assert success before they index it.
    static C_TCIStatus Encode(C_TC_UTIL& u, const char* command, int length, Bytes* packet = nullptr)
    {
        const Bytes data(static_cast<size_t>(length), 0x11);
        Bytes out(5000);
        int n = 0;
        C_TCIStatus s = u.Encode(command, data.data(), length, out.data(), 5000, &n);
        out.resize(s.Succeeded() ? static_cast<size_t>(n) : 0);
        if (packet) *packet = out;
        return s;
    }
};

TEST_F(Table, BuiltInTablesLoadEveryRowFromTheModulesResources)
{
    const struct {
        TableKind kind;
        size_t rows;
    } cases[] = {{kR9VTable, 142},   {kTavxTable, 141}, {kCdmaTable, 111}, {kTdmaTable, 103},
                 {kR9V3GTable, 113}, {kQlrTable, 98},   {kEtmTable, 39}};
    for (const auto& c : cases) {
        // The object must stay alive while Rows runs: without a user the slot is unloaded and the
        // count would be 0.
        auto u = Open(c.kind);
        EXPECT_EQ(Rows(c.kind.tci), c.rows) << c.kind.resource;
    }
}

TEST_F(Table, RowsTheSystemSendsEncodeWithTheirOpcodeTimeoutAndLengthCheck)
{
    // An opcode of -1 means it is not compared. Code 7002 is an unknown command, 7003 is data
    // given to a command that takes none, and 7004 is the wrong amount. READ-FLEX without data
    // fails with 7004 but still reports 1600, so the timeout is taken from the row even when the
    // length is refused.
    const struct {
        TableKind kind;
        const char* command;
        int length;
        const char* code;
        int timeout;
        int opcode;
    } cases[] = {
        {kR9VTable, "RDELEM", 8, "0", 0, 0x020},      {kR9VTable, "RDELEM", 20, "0", 0, 0x020},  // no length check
        {kR9VTable, "VERSION", 2, "0", 0, 0x039},     {kR9VTable, "SUSPEND", 1, "0", 36, 0x036},
        {kR9VTable, "FSAC", 0, "0", 600, 0x04A},      {kR9VTable, "RESTART", 0, "0", 0, 0x022},
        {kR9VTable, "rdelem", 8, "7002", 0, -1},  // names compare exactly
        {kTavxTable, "LONG_STAT", 1, "0", 16, 0x015}, {kTavxTable, "VERIFY_EFUSE", 0, "7002", 0, -1},
        {kR9V3GTable, "SWUL", 0, "0", 30, 0x058},     {kQlrTable, "RESTART", 0, "0", 18, 0x0022},
        {kQlrTable, "INVM", 0, "0", 240, 0x0012},     {kCdmaTable, "VERSION", 0, "0", 0, -1},
        {kCdmaTable, "VERSION", 1, "7003", 0, -1},    {kCdmaTable, "READ-FLEX", 0, "7004", 1600, -1},
        {kCdmaTable, "READ-FLEX", 1, "0", 1600, -1},  {kCdmaTable, "RESTART", 0, "0", 2000, -1},
        {kTdmaTable, "INVM", 0, "0", 12000, -1},      {kTdmaTable, "WRITE-FLEX", 2, "0", 1600, -1},  // "2A" reads 2
        {kEtmTable, "IMEI_R", 0, "0", 2, 0x07},       {kEtmTable, "SW_VER", 0, "0", 2, 0x0C},
        {kEtmTable, "AT", 3, "0", 2, 0x60},
    };
    for (const auto& c : cases) {
        // A new object for each case keeps the timeout of one command from passing for that of the
        // next.
        auto u = Open(c.kind);
        Bytes p;
        C_TCIStatus s = Encode(*u, c.command, c.length, &p);
        EXPECT_EQ(Code(s), c.code) << c.kind.resource << " " << c.command;
        EXPECT_EQ(u->GetTimeout(), c.timeout) << c.kind.resource << " " << c.command;
        if (s.Succeeded() && c.opcode >= 0) {
            EXPECT_EQ(OpcodeOf(c.kind.family, p), c.opcode) << c.command;
        }
    }
    auto etm = Open(kEtmTable);
    Bytes p;
    ASSERT_TRUE(Encode(*etm, "IMEI_R", 0, &p).Succeeded());
    EXPECT_EQ(p[2], 0x11);  // DTEST
    ASSERT_TRUE(Encode(*etm, "DIEID", 0, &p).Succeeded());
    EXPECT_EQ(p[2], 0x01);  // CORE
    auto sci = Open(kTdmaTable);
    ASSERT_TRUE(Encode(*sci, "VERSION", 0, &p).Succeeded());
    EXPECT_EQ(p, (Bytes{0xAA, 0xB0, 0x11, 0x00, 0x00, 0x00, 0x00, 0x11}));
}

TEST_F(Table, OpCodedCommandsUseTheRowOfTheirOpcodeOrATemporaryOne)
{
    auto u = Open(kR9VTable);
    // The digits after the prefix are decimal: 54 is 0x036, the opcode of SUSPEND.
    const CString prefix = QTK_OPCODE_COMMAND_PREFIX;
    Bytes p;
    ASSERT_TRUE(Encode(*u, prefix + "54", 0, &p).Succeeded());  // 0x036, SUSPEND: its row's timeout
    EXPECT_EQ(OpcodeOf(kR9V, p), 0x036);
    EXPECT_EQ(u->GetTimeout(), 36);
    // A temporary row accepts 300 data bytes and carries a timeout of 8.
    ASSERT_TRUE(Encode(*u, prefix + "4000", 300, &p).Succeeded());  // no such row
    EXPECT_EQ(OpcodeOf(kR9V, p), 4000);
    EXPECT_EQ(u->GetTimeout(), 8);
    EXPECT_EQ(Rows(0), 142u);  // the table is not changed
    // A named command afterwards must get its own opcode and timeout, with nothing left over from
    // the temporary row.
    ASSERT_TRUE(Encode(*u, "RDELEM", 8, &p).Succeeded());
    EXPECT_EQ(OpcodeOf(kR9V, p), 0x020);
    EXPECT_EQ(u->GetTimeout(), 0);
}

TEST_F(Table, ExternalTablesParseEveryLineWhole)
{
    testsupport::ScratchDir dir("tdb");
    // The first field is the name, the second the opcode in hexadecimal, the fourth the data
    // length and the sixth the timeout. Quotes are dropped, so "1A" gives 26 and "36.00" gives 36,
    // while "XX" as a length reads as 0.
    ASSERT_TRUE(testsupport::WriteFileText(dir.File("ext.tdb"),
                                           "FIRST|0AB|0|2|0|5|\r\n"
                                           "\"X\"|\"1A\"|\"0\"|\"XX\"|\"YY\"|\"36.00\"|\"\"|\"\"|\"\"|\"\"\r\n"
                                           "FIRST|0CD|1|0|0|9|\r\n"
                                           "nobars\r\n"
                                           "LAST|0EF|1|"));
    C_TCIStatus s;
    // The path is given without its extension, which the loader adds.
    auto u = Open(kR9VTable, &s, dir.File("ext"), 1);
    ASSERT_TRUE(s.Succeeded()) << s.Format().GetString();
    EXPECT_EQ(Rows(0), 4u);  // FIRST, X, "" and LAST
    Bytes p;
    ASSERT_TRUE(Encode(*u, "FIRST", 2, &p).Succeeded());
    EXPECT_EQ(OpcodeOf(kR9V, p), 0xAB);  // the first row of a name wins
    EXPECT_EQ(u->GetTimeout(), 5);
    EXPECT_EQ(Code(Encode(*u, "FIRST", 1)), "7004");
    ASSERT_TRUE(Encode(*u, "X", 0, &p).Succeeded());
    EXPECT_EQ(OpcodeOf(kR9V, p), 26);
    EXPECT_EQ(u->GetTimeout(), 36);
    EXPECT_EQ(Code(Encode(*u, "X", 1)), "7003");
    ASSERT_TRUE(Encode(*u, "", 0, &p).Succeeded());  // the line without bars: empty name, zero numbers
    EXPECT_EQ(OpcodeOf(kR9V, p), 0);
    // The last line has neither a line end nor its later fields, and an external file still yields
    // a row for it.
    EXPECT_TRUE(Encode(*u, "LAST", 0).Succeeded());
}

TEST_F(Table, ResourceTextIsScannedAsTheTablesAreWritten)
{
    C_TCIStatus s;
    auto u = Open({"#3001", 1, 3, 2, kR9V}, &s);
    ASSERT_TRUE(s.Succeeded()) << s.Format().GetString();
    EXPECT_TRUE(Encode(*u, "A", 0).Succeeded());
    EXPECT_TRUE(Encode(*u, "B", 0).Succeeded());  // the byte after each line end is skipped
    // The X stands in the skipped place, so the row is known as B only.
    EXPECT_EQ(Code(Encode(*u, "XB", 0)), "7002");
    EXPECT_EQ(Code(Encode(*u, "C", 0)), "7002");  // no line end: not a row
    // Slot 1 must be released first. Assignment runs Open before it destroys the old object, so
    // the new one would find the slot loaded and share the old table.
    u.reset();

    u = Open({"#2012", 1, 3, 2, kR9V}, &s);  // a one-byte stub
    EXPECT_TRUE(s.Succeeded());
    // An empty table is a valid load with no rows, unlike a resource that cannot be found.
    EXPECT_EQ(Rows(1), 0u);
    u.reset();
    u = Open({"#2099", 1, 3, 2, kR9V}, &s);
    EXPECT_EQ(s.Format(), "7006,Unable to load Resource Data ,1");
}

TEST_F(Table, PhonesOfOneProtocolNumberShareOneTable)
{
    C_TCTableCache* cache = C_TCTableCache::Get();
    auto first = Open(kR9VTable);
    C_TCIStatus s;
    // Reading this name would fail with 7005, so success proves that the table already in the slot
    // was used.
    auto second = Open(kR9VTable, &s, "no-such-table", 1);  // the slot is loaded: nothing is read
    EXPECT_TRUE(s.Succeeded());
    EXPECT_EQ(cache->GetUseCount(0), 2u);
    // Dropping one user must leave the rows in place for the other, which still encodes with them.
    first.reset();
    EXPECT_EQ(cache->GetUseCount(0), 1u);
    EXPECT_TRUE(Encode(*second, "RDELEM", 8).Succeeded());
    second.reset();
    EXPECT_EQ(cache->GetUseCount(0), 0u);
    EXPECT_FALSE(cache->IsLoaded(0));
    // Acquiring an unloaded slot gives an empty table, not a null pointer, and does not load
    // anything.
    EXPECT_EQ(Rows(0), 0u);
}

TEST_F(Table, AFailedLoadIsNotSharedByTheNextPhone)
{
    testsupport::ScratchDir dir("tdb");
    const CString missing = dir.File("missing");
    C_TCIStatus s;
    auto failed = Open(kR9VTable, &s, missing, 1);
    EXPECT_EQ(s.Format(), "7005,Not able to Load " + missing + ".tdb,1");
    // The first object still holds the slot, but a failed load leaves it unloaded, so the next
    // Init tries again.
    auto failedAgain = Open(kR9VTable, &s, missing, 1);
    EXPECT_EQ(Code(s), "7005");  // loads again and reports the load's own status
    auto next = Open(kR9VTable, &s);
    ASSERT_TRUE(s.Succeeded());
    EXPECT_TRUE(Encode(*next, "RDELEM", 8).Succeeded());
    // The two failed objects count as users along with the good one, and their uses end when they
    // are destroyed.
    EXPECT_EQ(C_TCTableCache::Get()->GetUseCount(0), 3u);
}

TEST_F(Table, TablesThatNeverAcquiredASlotLeaveTheCacheAlone)
{
    auto shared = Open(kR9VTable);
    {
        // An object that never ran Init must not release slot 0 in its destructor, where the
        // shared table is in use.
        C_TC_UTIL never;
    }
    C_TCIStatus s;
    // Slot 255 is refused with 6020 before a use is counted, so its destruction must not release
    // one either.
    auto outOfRange = Open({"#2011", 255, 3, 2, kR9V}, &s);
    EXPECT_EQ(Code(s), "6020");
    outOfRange.reset();
    for (int slot = 0; slot < C_TCTableCache::kSlots; ++slot)
        EXPECT_EQ(C_TCTableCache::Get()->GetUseCount(slot), slot == 0 ? 1u : 0u) << slot;
    // The cache is not freed under a table that still holds its rows (a command in flight at the
    // shutdown); once the table is gone it is.
    const unsigned generation = C_TCTableCache::Get()->GetGeneration();
    EXPECT_FALSE(C_TCTableCache::Destroy());
    // The same generation shows that the cache is still the original and not one rebuilt after the
    // refused Destroy.
    EXPECT_EQ(C_TCTableCache::Current()->GetGeneration(), generation);
    shared.reset();
    EXPECT_EQ(C_TCTableCache::Get()->GetUseCount(0), 0u);
    EXPECT_TRUE(C_TCTableCache::Destroy());
    // Current only reports the cache; Get would create a new one and hide that it was freed.
    EXPECT_EQ(C_TCTableCache::Current(), nullptr);
}

TEST_F(Table, CodecByProtocolAndTechnology)
{
    // Protocol 0 leaves the choice to technology, where 4 is unknown and gives 7000. A protocol
    // that names a codec ignores technology, as 3 with 9 shows, and the unknown protocol 4 gives
    // 7001.
    const struct {
        int protocol, technology;
        const char* codec;
        const char* code;
    } cases[] = {
        {0, 0, "C_R9V_SCIProtocol", "0"},  {0, 1, "C_SCIProtocol", "0"},  {0, 2, "C_R9V_Protocol", "0"},
        {0, 3, "C_CDMA_SCIProtocol", "0"}, {3, 9, "C_R9V_Protocol", "0"}, {5, 0, "C_TAVX_Protocol", "0"},
        {6, 2, "C_ETM_Protocol", "0"},     {0, 4, nullptr, "7000"},       {4, 0, nullptr, "7001"},
    };
    for (const auto& c : cases) {
        C_TC_UTIL u;
        C_TCIStatus s = u.Init("#2011", 0, c.protocol, c.technology, "", "", 0);
        EXPECT_EQ(Code(s), c.code) << c.protocol << "/" << c.technology;
        if (c.codec) {
            ASSERT_NE(u.GetCodec(), nullptr);
            EXPECT_STREQ(u.GetCodec()->GetClassName(), c.codec);
        } else {
            // Without a codec, Decode must return 7001 instead of using a null pointer, even where
            // Init itself reported 7000.
            EXPECT_EQ(u.GetCodec(), nullptr);
            C_TCIStringArray texts;
            EXPECT_EQ(Code(u.Decode(ToArray({1, 2, 3, 4, 5, 6, 7, 8}), texts)), "7001");
        }
    }
}

}  // namespace
