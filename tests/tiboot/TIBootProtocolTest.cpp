// TI boot-ROM codec: exact request bytes, reply decoding, and replies that end early or lie.
#include "phonelib/sessions/QTKTIBootProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// strlen stops at the first zero byte, so a literal cannot carry one: Text(">P\x05") gives three
// bytes, while a reply with a zero status has to be built as Cat(Text(">P"), {0}).
Bytes Text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}
// The first argument is taken by value, so the caller's bytes stay as they are and the grown copy
// is returned. Either argument can be a braced byte list.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes that end right at an inaccessible page, so any read past them faults.
class GuardedBytes {
public:
    // With pages of 4096 bytes, 38 bytes give dataPages = 1 + 1 = 2. Three pages are committed,
    // the third is made inaccessible, and the data starts at m_base + 8192 - 38, so the byte after
    // the last one is the first of the blocked page.
    explicit GuardedBytes(const Bytes& bytes)
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const SIZE_T page = si.dwPageSize;
        // The added page keeps the sum above zero for empty input: (0 + 4095) / 4096 + 1 = 1.
        // Data() is then a non-null pointer to the blocked page itself, and reading even one byte
        // faults.
        const SIZE_T dataPages = (bytes.size() + page - 1) / page + 1;
        m_base =
            static_cast<BYTE*>(VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        // VirtualProtect fails when it gets no place for the old protection, so the variable is
        // needed although nobody reads it.
        VirtualProtect(m_base + dataPages * page, page, PAGE_NOACCESS, &old);
        m_data = m_base + dataPages * page - bytes.size();
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
    }
    // MEM_RELEASE wants size 0 and the exact address VirtualAlloc returned. That is why m_base is
    // kept beside m_data, which points into the middle of the block.
    ~GuardedBytes() { VirtualFree(m_base, 0, MEM_RELEASE); }
    // A copy would hold the same m_base and release the block a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const BYTE* Data() const { return m_data; }

private:
    BYTE* m_base = nullptr;
    BYTE* m_data = nullptr;
};

// ParseResponse takes the byte count and the expected kind from the same record it fills, so both
// are set before the call. The guarded block is released on return, so whatever the tests check
// afterwards has to be held by the reply itself.
int Parse(CQTKTIBootProtocol& codec, const Bytes& bytes, std::uint32_t kind, TIBootReply& reply)
{
    GuardedBytes guarded(bytes);
    reply.length = static_cast<std::uint32_t>(bytes.size());
    reply.kind = kind;
    return codec.ParseResponse(guarded.Data(), &reply);
}

// ">i", value 0x1234, the 16-byte ID, then a trailer of the given size.
Bytes AsicIdReply(std::size_t trailer, BYTE idFill)
{
    Bytes r = Text(">i");
    // The value 0x1234 goes low byte first. With the token and the ID the fixed part is 2 + 2 + 16
    // = 20 bytes, so a trailer of 16 makes a reply of 36 and a trailer of 8 makes one of 28.
    r.push_back(0x34);
    r.push_back(0x12);
    r.insert(r.end(), 16, idFill);
    // The bytes count up from 0xA0, so a trailer copied from the wrong offset or cut short shows
    // in its first or last byte.
    for (std::size_t i = 0; i < trailer; ++i) r.push_back(static_cast<BYTE>(0xA0 + i));
    return r;
}

TEST(TIBootRequest, BuildsExactBytes)
{
    const BYTE data5[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const BYTE data4[] = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        const char* what;
        std::uint32_t asicReplySize;  // 0: no ASIC ID decoded yet
        TIBootRequest request;
        Bytes expected;
    };
    // Multi-byte numbers follow the token high byte first: 0x01020304 becomes 01 02 03 04. In
    // variant 1 only the data bytes are swapped in pairs; the address 0x00000102 keeps its order,
    // and the odd fifth byte 0x55 stays in place. The byte after "<p" is the baud code, 3 for
    // 115200 and 0 for 921600.
    const Case cases[] = {
        {"asic id", 0, {0, 0, nullptr, 0, 0, TIBOOT_KIND_ASIC_ID}, Text("<i")},
        {"a", 0, {0, 0, nullptr, 0, 0, TIBOOT_KIND_A}, Text("<a")},
        {"certificate", 0, {0, 0, nullptr, 0, 0, TIBOOT_KIND_CERTIFICATE}, Text("<c")},
        {"peripheral",
         36,
         {115200, 0x01020304, data5, 5, 0, TIBOOT_KIND_PERIPHERAL},
         Cat(Text("<p"), {0x03, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55})},
        {"peripheral, variant 1 swaps pairs",
         28,
         {921600, 7, data5, 5, 0, TIBOOT_KIND_PERIPHERAL},
         Cat(Text("<p"), {0x00, 0x00, 0x00, 0x00, 0x07, 0x22, 0x11, 0x44, 0x33, 0x55})},
        {"peripheral without data",
         36,
         {19200, 0, nullptr, 0, 0, TIBOOT_KIND_PERIPHERAL},
         Cat(Text("<p"), {0x07, 0, 0, 0, 0})},
        {"write",
         36,
         {0, 0, data4, 4, 0x40200000, TIBOOT_KIND_WRITE},
         Cat(Text("<w"), {0, 0, 0, 4, 0x40, 0x20, 0, 0, 0x01, 0x02, 0x03, 0x04})},
        {"write, variant 1",
         28,
         {0, 0, data4, 4, 0x00000102, TIBOOT_KIND_WRITE},
         Cat(Text("<w"), {0, 0, 0, 4, 0, 0, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03})},
    };
    for (const Case& c : cases) {
        // The variant is state of the codec, so each case gets a new one; otherwise the swapping
        // of one case would carry over to the next.
        CQTKTIBootProtocol codec;
        if (c.asicReplySize) {
            ASSERT_TRUE(codec.SetAsicIdVariant(c.asicReplySize));
        }
        // The table is const while BuildRequest takes a pointer to a changeable request, so it
        // works on a copy.
        TIBootRequest request = c.request;
        Bytes out;
        DWORD length = 0;
        EXPECT_EQ(codec.BuildRequest(&request, &out, &length), TIBOOT_OK) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
        EXPECT_EQ(length, c.expected.size()) << c.what;
    }
}

TEST(TIBootRequest, RefusesRequestsWithoutWhatTheyNeed)
{
    const BYTE data[] = {1};
    struct Case {
        const char* what;
        TIBootRequest request;
        int expected;
    };
    // A length without a pointer is refused for both kinds that carry data. A peripheral request
    // with neither is valid, as the test above shows, whereas a write needs data. The two plain
    // queries refuse data instead of dropping it.
    const Case cases[] = {
        {"write without data", {0, 0, nullptr, 0, 0, TIBOOT_KIND_WRITE}, TIBOOT_ERR_NO_INPUT},
        {"write with a length but no pointer", {0, 0, nullptr, 4, 0, TIBOOT_KIND_WRITE}, TIBOOT_ERR_NO_INPUT},
        {"peripheral with a length but no pointer", {0, 0, nullptr, 4, 0, TIBOOT_KIND_PERIPHERAL}, TIBOOT_ERR_NO_INPUT},
        {"asic id with data", {0, 0, data, 1, 0, TIBOOT_KIND_ASIC_ID}, TIBOOT_ERR_UNEXPECTED_DATA},
        {"certificate with data", {0, 0, data, 1, 0, TIBOOT_KIND_CERTIFICATE}, TIBOOT_ERR_UNEXPECTED_DATA},
        {"kind 5", {0, 0, nullptr, 0, 0, 5}, TIBOOT_ERR_BAD_KIND},
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        TIBootRequest request = c.request;
        // The outputs start filled, so the checks below prove that a refused request clears them
        // and leaves no old bytes to be sent.
        Bytes out = {9, 9};
        DWORD length = 77;
        EXPECT_EQ(codec.BuildRequest(&request, &out, &length), c.expected) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_EQ(length, 0u) << c.what;
    }
    CQTKTIBootProtocol codec;
    Bytes out;
    DWORD length = 0;
    EXPECT_EQ(codec.BuildRequest(nullptr, &out, &length), TIBOOT_ERR_NO_INPUT);
}

TEST(TIBootRequest, SelectBaudCodeRoundsUpPerVariant)
{
    struct Case {
        std::uint32_t asicReplySize;  // 0: variant still unknown
        std::uint32_t rate;
        BYTE code;
        std::uint32_t stored;
    };
    // The rate is matched against the nominal steps, and the stored rate then depends on the
    // variant. With variant 1, 300000 lies above 230400, so it takes the 460800 step: code 1,
    // stored as 406250. Rates above 921600 fall back to code 3 and are stored unchanged. An
    // unknown variant gives the variant 0 result for 460800.
    const Case cases[] = {
        {36, 9600, 7, 19200},    {36, 19200, 7, 19200},   {36, 19201, 6, 28800},     {36, 38400, 5, 38400},
        {36, 57600, 4, 57600},   {36, 115200, 3, 115200}, {36, 200000, 2, 230400},   {28, 230400, 2, 203125},
        {28, 300000, 1, 406250}, {28, 460800, 1, 406250}, {36, 460800, 1, 460800},   {36, 921600, 0, 921600},
        {28, 921600, 0, 812500}, {36, 921601, 3, 921601}, {28, 2000000, 3, 2000000}, {0, 460800, 1, 460800},
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        if (c.asicReplySize) codec.SetAsicIdVariant(c.asicReplySize);
        TIBootRequest request;
        request.baudRate = c.rate;
        // This call also writes the chosen rate back into the request, so it has to come before
        // the check of baudRate.
        EXPECT_EQ(codec.SelectBaudCode(&request), c.code) << c.rate;
        EXPECT_EQ(request.baudRate, c.stored) << c.rate;
    }
}

TEST(TIBootAsicId, DecodesBothVariants)
{
    struct Case {
        Bytes reply;
        int variant;
        std::uint16_t trailerSize, firstBlock, secondBlock;
    };
    const Case cases[] = {
        {AsicIdReply(16, 0x5A), 0, 16, 24, 16},
        {AsicIdReply(8, 0x5A), 1, 8, 16, 8},
        {Cat(Text("junk"), AsicIdReply(16, 0x5A)), 0, 16, 24, 16},  // the size counts from ">i"
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        TIBootReply reply;
        ASSERT_EQ(Parse(codec, c.reply, TIBOOT_KIND_ASIC_ID, reply), TIBOOT_OK);
        EXPECT_EQ(codec.Variant(), c.variant);
        EXPECT_EQ(codec.IsSecure(), 1);
        EXPECT_EQ(codec.FirstBlockSize(), c.firstBlock);
        EXPECT_EQ(codec.SecondBlockSize(), c.secondBlock);
        EXPECT_EQ(reply.asicValue, 0x1234);
        EXPECT_EQ(reply.id[0], 0x5A);
        EXPECT_EQ(reply.id[15], 0x5A);
        EXPECT_EQ(reply.trailerSize, c.trailerSize);
        EXPECT_EQ(reply.trailer[0], 0xA0);
        // For 16 trailer bytes the last one is 0xA0 + 15 = 0xAF, for 8 it is 0xA7.
        EXPECT_EQ(reply.trailer[c.trailerSize - 1], 0xA0 + c.trailerSize - 1);
    }
}

TEST(TIBootAsicId, ZeroIdIsNotSecure)
{
    CQTKTIBootProtocol codec;
    // IsSecure has three answers: 2 while no ID has been decoded, 0 for an ID of sixteen zeros,
    // and 1 for the non-zero ID used above.
    EXPECT_EQ(codec.IsSecure(), 2);
    TIBootReply reply;
    ASSERT_EQ(Parse(codec, AsicIdReply(16, 0), TIBOOT_KIND_ASIC_ID, reply), TIBOOT_OK);
    EXPECT_EQ(codec.IsSecure(), 0);
}

TEST(TIBootAsicId, RejectsMissingTokenAndOddSizes)
{
    struct Case {
        const char* what;
        Bytes reply;
        int expected;
    };
    // Trailers of 10 and 17 give 20 + 10 = 30 and 20 + 17 = 37 bytes, neither of them 28 or 36.
    // The token search ends at a zero byte, so a token behind one is not found. In "abc>" the last
    // byte looks like a token's start, and looking for its second half would touch the blocked
    // page.
    const Case cases[] = {
        {"30 bytes", AsicIdReply(10, 1), TIBOOT_ERR_ASIC_ID_SIZE},
        {"37 bytes", AsicIdReply(17, 1), TIBOOT_ERR_ASIC_ID_SIZE},
        {"no token", Text("hello there, no token in this reply at all"), TIBOOT_ERR_NO_ASIC_ID},
        {"zero before the token", Cat({'x', 0}, AsicIdReply(16, 1)), TIBOOT_ERR_NO_ASIC_ID},
        {"token split by the end", Text("abc>"), TIBOOT_ERR_NO_ASIC_ID},
        {"token only", Text(">i"), TIBOOT_ERR_ASIC_ID_SIZE},
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        TIBootReply reply;
        EXPECT_EQ(Parse(codec, c.reply, TIBOOT_KIND_ASIC_ID, reply), c.expected) << c.what;
        // 2 means the variant is unknown: a refused reply must not leave one chosen.
        EXPECT_EQ(codec.Variant(), 2) << c.what;
    }
}

TEST(TIBootReplies, StatusAnswersAndBadInput)
{
    struct Case {
        Bytes reply;
        std::uint32_t kind;
        int expected;
    };
    // A capital letter is followed by a status byte, a small one means success without it. The
    // peripheral status comes back as it is, 5 as 5, but the write status 3 comes back as 0x30.
    // Bytes before the token are skipped, and an answer to the other kind of request is refused.
    const Case cases[] = {
        {Text(">P\x05"), TIBOOT_KIND_PERIPHERAL, 5},
        {Cat(Text(">P"), {0}), TIBOOT_KIND_PERIPHERAL, 0},
        {Text(">p"), TIBOOT_KIND_PERIPHERAL, 0},
        {Text(">P"), TIBOOT_KIND_PERIPHERAL, TIBOOT_ERR_NO_PERIPHERAL_ANSWER},  // no room for the status
        {Text(">w"), TIBOOT_KIND_PERIPHERAL, TIBOOT_ERR_NO_PERIPHERAL_ANSWER},
        {Text("xx>W\x03"), TIBOOT_KIND_WRITE, 0x30},
        {Text(">w"), TIBOOT_KIND_WRITE, 0},
        {Text(">W"), TIBOOT_KIND_WRITE, TIBOOT_ERR_NO_WRITE_ANSWER},
        {Text(">p"), TIBOOT_KIND_WRITE, TIBOOT_ERR_NO_WRITE_ANSWER},
        {Text(">i"), 3, TIBOOT_ERR_BAD_KIND},
        {Text(">i"), 9, TIBOOT_ERR_BAD_KIND},
        {Bytes{}, TIBOOT_KIND_ASIC_ID, TIBOOT_ERR_NO_INPUT},
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        TIBootReply reply;
        EXPECT_EQ(Parse(codec, c.reply, c.kind, reply), c.expected)
            << std::string(c.reply.begin(), c.reply.end()) << " kind " << c.kind;
    }
    CQTKTIBootProtocol codec;
    TIBootReply reply;
    // A length of 4 leaves the null pointer as the reason for the refusal. The empty case in the
    // table is the reverse, a valid pointer with length 0.
    reply.length = 4;
    EXPECT_EQ(codec.ParseResponse(nullptr, &reply), TIBOOT_ERR_NO_INPUT);
}

TEST(TIBootReplies, FreshRecordHoldsTheResetValues)
{
    // Parse would overwrite kind, so the record is looked at before any decoding. The sizes equal
    // those of variant 0.
    TIBootReply reply;
    EXPECT_EQ(reply.kind, 1u);
    EXPECT_EQ(reply.trailerSize, 16);
    EXPECT_EQ(reply.firstBlockSize, 24);
    EXPECT_EQ(reply.secondBlockSize, 16);
    EXPECT_EQ(reply.payloadLength, 0);
}

// A certificate for a variant 0 chip (blocks of 24 and 16 bytes) with the given payload.
Bytes Certificate(const Bytes& payload, std::uint16_t totalOverride = 0)
{
    // The fixed part is 1312 bytes: 1056 before the two blocks and 256 of signature at the end.
    // Eight payload bytes make 1312 + 40 + 8 = 1360.
    const std::size_t total = CQTKTIBootProtocol::kCertificateFixed + 24 + 16 + payload.size();
    Bytes c(total, 0);
    // An override changes only the length written into the certificate, not the bytes present,
    // which lets a test make the two disagree. Zero means no override.
    const std::uint16_t t = totalOverride ? totalOverride : static_cast<std::uint16_t>(total);
    c[0] = static_cast<BYTE>(t);
    c[1] = static_cast<BYTE>(t >> 8);
    c[2] = 0xB2;
    c[3] = 0xB3;
    const BYTE numbers[] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24};
    std::memcpy(&c[4], numbers, sizeof(numbers));
    // Each fixed block gets one marker at its first byte; the rest stays zero.
    c[16] = 0x16;
    c[280] = 0x28;
    c[544] = 0x54;
    c[800] = 0x80;
    // i & 7 repeats F0 to F7, so the last of 24 bytes is F7, and below the last of 16 is E7.
    for (int i = 0; i < 24; ++i) c[1056 + i] = static_cast<BYTE>(0xF0 + (i & 7));
    for (int i = 0; i < 16; ++i) c[1080 + i] = static_cast<BYTE>(0xE0 + (i & 7));
    std::copy(payload.begin(), payload.end(), c.begin() + 1096);
    // The signature is placed from the end, so it follows the payload whatever its size: with 8
    // bytes it starts at 1360 - 256 = 1104 = 1096 + 8.
    for (int i = 0; i < 256; ++i) c[total - 256 + i] = static_cast<BYTE>(i);
    // The token is not counted in the total, so the reply is two bytes longer than the length it
    // states.
    return Cat(Text(">c"), c);
}

TEST(TIBootCertificate, DecodesEveryField)
{
    CQTKTIBootProtocol codec;
    // The block sizes come from the variant, so it must be known before a certificate is decoded;
    // without it the reply is refused with TIBOOT_ERR_NO_INPUT.
    ASSERT_TRUE(codec.SetAsicIdVariant(36));
    TIBootReply reply;
    const Bytes payload = {0xBB, 0xBB, 0xAA, 0xAA, 1, 2, 3, 4};
    ASSERT_EQ(Parse(codec, Certificate(payload), TIBOOT_KIND_CERTIFICATE, reply), TIBOOT_OK);
    EXPECT_EQ(reply.totalLength, 1312 + 40 + 8);
    EXPECT_EQ(reply.byte2, 0xB2);
    EXPECT_EQ(reply.byte3, 0xB3);
    EXPECT_EQ(reply.number4, 0x01020304u);
    EXPECT_EQ(reply.number8, 0x11121314u);
    EXPECT_EQ(reply.number12, 0x21222324u);
    EXPECT_EQ(reply.block16[0], 0x16);
    EXPECT_EQ(reply.block280[0], 0x28);
    EXPECT_EQ(reply.block544[0], 0x54);
    EXPECT_EQ(reply.block800[0], 0x80);
    EXPECT_EQ(reply.firstVariable[23], 0xF7);
    EXPECT_EQ(reply.secondVariable[15], 0xE7);
    EXPECT_EQ(reply.payloadLength, 8);
    EXPECT_EQ(reply.payload, payload);
    EXPECT_EQ(reply.signature[0], 0);
    EXPECT_EQ(reply.signature[255], 255);
    EXPECT_EQ(codec.CertificateMagic(), 1);
    reply.Reset();
    EXPECT_TRUE(reply.payload.empty());
}

TEST(TIBootCertificate, MagicNeedsFourPayloadBytes)
{
    // The three payloads are empty, one byte too short, and wrong in the fourth byte. All of them
    // still decode; a missing magic only leaves the flag at 0.
    for (const Bytes& payload : {Bytes{}, Bytes{0xBB, 0xBB, 0xAA}, Bytes{0xBB, 0xBB, 0xAA, 0xAB, 0}}) {
        CQTKTIBootProtocol codec;
        codec.SetAsicIdVariant(36);
        TIBootReply reply;
        ASSERT_EQ(Parse(codec, Certificate(payload), TIBOOT_KIND_CERTIFICATE, reply), TIBOOT_OK);
        EXPECT_EQ(codec.CertificateMagic(), 0) << payload.size();
    }
}

TEST(TIBootCertificate, LengthsThatDoNotFitAreRefused)
{
    const Bytes full = Certificate({1, 2, 3, 4});
    struct Case {
        const char* what;
        Bytes reply;
        bool variantKnown;
        int expected;
    };
    // The real total is 1312 + 40 + 4 = 1356, so a stated 1400 runs past the bytes. A stated 1313
    // covers the fixed part but not the 1352 needed with the blocks, which would make the payload
    // length negative.
    const Case cases[] = {
        {"total above the bytes there", Certificate({1, 2, 3, 4}, 1400), true, TIBOOT_ERR_CERTIFICATE_SHORT},
        {"total below the fixed part", Certificate({1, 2, 3, 4}, 300), true, TIBOOT_ERR_CERTIFICATE_SHORT},
        {"total below fixed part and blocks", Certificate({1, 2, 3, 4}, 1313), true, TIBOOT_ERR_CERTIFICATE_SHORT},
        {"total far above the bytes", Certificate({}, 0xFFFF), true, TIBOOT_ERR_CERTIFICATE_SHORT},
        {"fewer bytes than the fixed part", Bytes(full.begin(), full.begin() + 1000), true,
         TIBOOT_ERR_CERTIFICATE_SHORT},
        {"no token", Text("no certificate here"), true, TIBOOT_ERR_CERTIFICATE_SHORT},
        {"block sizes not known yet", full, false, TIBOOT_ERR_NO_INPUT},
    };
    for (const Case& c : cases) {
        CQTKTIBootProtocol codec;
        if (c.variantKnown) codec.SetAsicIdVariant(36);
        TIBootReply reply;
        EXPECT_EQ(Parse(codec, c.reply, TIBOOT_KIND_CERTIFICATE, reply), c.expected) << c.what;
        EXPECT_TRUE(reply.payload.empty()) << c.what;
    }
}

// Every cut of a good certificate fails cleanly and reads nothing past the cut.
TEST(TIBootCertificate, EveryTruncationStaysInsideTheBytes)
{
    const Bytes full = Certificate({0xBB, 0xBB, 0xAA, 0xAA, 9, 9});
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        CQTKTIBootProtocol codec;
        // Variant 1 has blocks of 16 and 8 bytes, so 2 + 1312 + 24 = 1338 bytes already hold its
        // smallest certificate. From that cut on, only the stated total of 1358 can reveal that
        // bytes are missing.
        codec.SetAsicIdVariant(28);
        TIBootReply reply;
        const Bytes part(full.begin(), full.begin() + cut);
        const int result = Parse(codec, part, TIBOOT_KIND_CERTIFICATE, reply);
        if (cut < full.size()) {
            ASSERT_NE(result, TIBOOT_OK) << cut;
        }
    }
}

TEST(TIBootCertificate, LengthPeek)
{
    CQTKTIBootProtocol codec;
    struct Case {
        Bytes bytes;
        std::uint16_t expected;
    };
    // Half a length counts as none: ">c" with one byte after it gives 0. A zero byte before the
    // token ends the search here too.
    const Case cases[] = {
        {Cat(Text("ab>c"), {0x34, 0x12}), 0x1234},
        {Cat(Text(">c"), {0x34, 0x12, 0, 0}), 0x1234},
        {Cat(Text(">c"), {0x34}), 0},
        {Text(">c"), 0},
        {Text("none"), 0},
        {Cat({0}, Cat(Text(">c"), {0x34, 0x12})), 0},
    };
    for (const Case& c : cases) {
        // The peek takes no reply record, so the bytes are guarded here and not through Parse.
        GuardedBytes guarded(c.bytes);
        EXPECT_EQ(codec.GetCertificateLength(guarded.Data(), static_cast<std::uint32_t>(c.bytes.size())), c.expected);
    }
    EXPECT_EQ(codec.GetCertificateLength(nullptr, 10), 0);
}

}  // namespace
