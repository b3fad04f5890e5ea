// Packet codecs: the exact bytes of R9V, Tavx, SCI, CDMA SCI, R9V-in-SCI and ETM commands, and the
// decoding of their replies, error replies and replies that end early or lie.
#include "tcutil/ETMProtocol.h"
#include "tcutil/SCIProtocol.h"
#include "tcutil/TAVXProtocol.h"
#include "tests/tcutil/TcTestBytes.h"

#include <gtest/gtest.h>

using namespace tctest;

namespace {

// Encodes commands and decodes hand-made replies, comparing exact bytes, codes and texts. This
// helper returns the packet cut to its length, or nothing on failure, and a failure fails the test
// unless the caller passes status to examine it. ExpectDecodes runs one reply through a codec and
// checks code, text, severity and the reply strings. The R9V, Tavx and ETM codecs remember their
// last command and match replies against it, so their tests encode first and build the reply from
// that packet's sequence or opcode.
Bytes Encode(C_Protocol& codec, int technology, int opcode, const Bytes& data, C_TCIStatus* status = nullptr,
             int capacity = 5000)
{
    Bytes out(static_cast<size_t>(capacity > 0 ? capacity : 1));
    int length = 0;
    C_TCIStatus s =
        codec.Encode(technology, 1, opcode, data.data(), static_cast<int>(data.size()), out.data(), capacity, &length);
    if (status) *status = s;
    EXPECT_TRUE(s.Succeeded() || status) << s.Format().GetString();
    out.resize(s.Succeeded() ? static_cast<size_t>(length) : 0);
    return out;
}

// One reply and what it must decode to: code is the number as text, text the error's wording, and
// texts the reply strings joined into one. what only labels a failure.
struct DecodeCase {
    const char* what;
    Bytes reply;
    const char* code;
    const char* text;
    const char* texts;
};

void ExpectDecodes(C_Protocol& codec, const DecodeCase& c)
{
    C_TCIStringArray texts;
    C_TCIStatus s = codec.Decode(ToArray(c.reply), texts);
    EXPECT_EQ(Code(s), c.code) << c.what;
    EXPECT_STREQ(s.GetText().GetString(), c.text) << c.what;
    EXPECT_EQ(Joined(texts), c.texts) << c.what;
    EXPECT_EQ(s.GetSeverity(), s.Succeeded() ? "" : "1") << c.what;
}

// The 12-bit sequence the R9V codec put into its last command.
int R9VSequence(const Bytes& packet)
{
    // The low nibble of byte 0 holds the top four bits: bytes 0x0A 0xBC give 0xABC. The high
    // nibble is for flags.
    return ((packet[0] & 0x0F) << 8) | packet[1];
}

}  // namespace

TEST(R9VCodec, CommandCarriesHeaderLengthAndSupportData)
{
    C_R9V_Protocol codec;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes p = Encode(codec, 2, 0x020, data);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[0] & 0xF0, 0);  // no reply flag, bits 28-30 clear
    EXPECT_EQ(p[2] & 0xF0, 0);  // type 0
    EXPECT_EQ(((p[2] & 0x0F) << 8) | p[3], 0x020);
    EXPECT_EQ(R9VSequence(p), codec.LastSequence() & 0xFFF);
    // Bytes 4 and 5 are the data length, high byte first, and 6 and 7 are zero; with eight bytes
    // of data the packet is 16 long.
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), (Bytes{0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(Bytes(p.begin() + 8, p.end()), data);

    // Opcodes keep their low 12 bits only.
    p = Encode(codec, 2, 0x1ABC, {});
    EXPECT_EQ(((p[2] & 0x0F) << 8) | p[3], 0xABC);
}

TEST(R9VCodec, CommandThatDoesNotFitIsRefused)
{
    C_R9V_Protocol codec;
    C_TCIStatus s;
    // The packet needs 8 header and 8 data bytes, one more than the 15 offered.
    Encode(codec, 2, 0x20, Bytes(8, 0), &s, 15);
    EXPECT_EQ(s.Format(), "15000,Payload buffer exceeded Encoded Packet buffer.,1");
    Encode(codec, 2, 0x20, {}, &s, 0);
    EXPECT_EQ(Code(s), "15000");
    int length = 0;
    BYTE out[16];
    s = codec.Encode(2, 1, 0x20, nullptr, 4, out, sizeof(out), &length);  // data announced but missing
    EXPECT_EQ(Code(s), "15000");
    s = codec.Encode(2, 1, 0x20, nullptr, -1, out, sizeof(out), &length);
    EXPECT_EQ(Code(s), "15000");
}

TEST(R9VCodec, RepliesByStatusNibble)
{
    C_R9V_Protocol codec;
    const Bytes p = Encode(codec, 2, 0x39, {0xFF, 0xFF});
    // A reply carries the command's sequence with the top bit of byte 0 set; without that bit, or
    // with another sequence, it is not taken as the answer.
    const BYTE s0 = static_cast<BYTE>(0x80 | p[0]), s1 = p[1];
    // The status sits in the high nibble of byte 2, so 8 becomes 0x80. The rest starts with the
    // two length bytes and two zeros.
    auto reply = [&](int status, Bytes rest) {
        Bytes r = {s0, s1, static_cast<BYTE>(status << 4), 0x39};
        r.insert(r.end(), rest.begin(), rest.end());
        return r;
    };
    // Statuses 6 and 8 succeed and 9 succeeds without any reply string; the error statuses here
    // become 3000 plus the status, so 14 gives 3014. The announced length must match exactly: 3
    // announced with 4 or 1 present is a bad packet. A reply to another command gives a plain ACK,
    // without RESP_ACK or data.
    const DecodeCase cases[] = {
        {"too short", {0x80, 0, 0x80, 0, 0}, "9000", "BAD PACKET RECEIVED", ""},
        {"not a reply", {0x00, s1, 0x80, 0x39, 0, 0, 0, 0}, "0", "", ""},
        {"another command's reply", {s0, static_cast<BYTE>(s1 + 1), 0x80, 0x39, 0, 0, 0, 0}, "0", "", "ACK"},
        {"acknowledged", reply(6, {0, 0, 0, 0}), "0", "", "RESP_ACK"},
        {"data", reply(8, {0, 3, 0, 0, 0xAA, 0xBB, 0x0C}), "0", "", "RESP_ACK AA BB 0C"},
        {"data longer than announced", reply(8, {0, 3, 0, 0, 0xAA, 0xBB, 0x0C, 0xDD}), "9000", "BAD PACKET RECEIVED",
         ""},
        {"data shorter than announced", reply(8, {0, 3, 0, 0, 0xAA}), "9000", "BAD PACKET RECEIVED", ""},
        {"nothing to say", reply(9, {0, 0, 0, 0}), "0", "", ""},
        {"bad parameter", reply(5, {0, 0, 0, 0}), "3005", "UNSUPPORTED/INVALID PARAMETER FOR OPCODE", ""},
        {"security", reply(1, {0, 0, 0, 0}), "3001", "INADEQUATE SEQURITY LEVEL FOR COMMAND/PARAMETER", ""},
        {"transport length", reply(14, {0, 0, 0, 0}), "3014",
         "LENGTH SPECIFIED IN COMMAND HEADER GREATER THAN RECEIVED BY TRANSPORT", ""},
        {"phone lost", reply(15, {0, 0, 0, 0}), "3015",
         "IRRECOVERABLE ERROR; PHONE STATE HAS BEEN LOST. PHONE BEING POWERED DOWN", ""},
    };
    for (const DecodeCase& c : cases) ExpectDecodes(codec, c);
}

TEST(TavxCodec, CommandsCountTheirSequenceAndCarryA32BitLength)
{
    C_TAVX_Protocol codec;
    // The first command has sequence 0 in byte 1. Unlike R9V, the opcode keeps all 16 bits, 0x1234
    // as 12 34, and the length fills bytes 8 to 11.
    Bytes p = Encode(codec, 0, 0x1234, {0xAB, 0xCD});
    EXPECT_EQ(p, (Bytes{0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 2, 0xAB, 0xCD}));
    for (int i = 1; i < 256; ++i) EXPECT_EQ(Encode(codec, 0, 0x39, {})[1], i);
    EXPECT_EQ(Encode(codec, 0, 0x39, {})[1], 0);  // wraps from 255 to 0
    C_TCIStatus s;
    Encode(codec, 0, 0x39, Bytes(5, 0), &s, 16);
    EXPECT_EQ(s.Format(), "15000,Payload buffer exceeded Encoded Packet buffer.,1");
}

TEST(TavxCodec, RepliesByStatusByteAndErrorTextFlag)
{
    C_TAVX_Protocol codec;
    const BYTE seq = Encode(codec, 0, 0x20, {})[1];
    // The length is passed apart from the payload so that a header can announce more than arrives.
    auto reply = [&](BYTE flags, BYTE status, std::uint32_t length, Bytes payload) {
        Bytes r = {static_cast<BYTE>(0x80 | flags),
                   seq,
                   0x00,
                   0x20,
                   0x00,
                   status,
                   0,
                   0,
                   static_cast<BYTE>(length >> 24),
                   static_cast<BYTE>(length >> 16),
                   static_cast<BYTE>(length >> 8),
                   static_cast<BYTE>(length)};
        r.insert(r.end(), payload.begin(), payload.end());
        return r;
    };
    Bytes other = reply(0, 8, 0, {});
    other[1] = static_cast<BYTE>(seq + 1);
    Bytes notReply = reply(0, 8, 0, {});
    notReply[0] = 0;
    // Flag 0x04 marks the payload as error text: status 0x81 then gives 3018 and status 6 gives
    // 3006, both still returning the bytes. Without the flag even 0xC0 is a success. A length of
    // 0x10000 with two bytes present returns those two, where R9V refuses. Error statuses become
    // 3000 plus the status, so 99 gives 3099 although it has no text of its own.
    const DecodeCase cases[] = {
        {"too short", Bytes(11, 0x80), "9000", "BAD PACKET RECEIVED", ""},
        {"not a reply", notReply, "0", "", ""},
        {"another command's reply", other, "0", "", "ACK"},
        {"acknowledged", reply(0, 6, 0, {}), "0", "", "RESP_ACK"},
        {"data", reply(0, 8, 2, {0x01, 0xFE}), "0", "", "RESP_ACK 01 FE"},
        {"error text as data", reply(0x04, 0x81, 3, {'b', 'a', 'd'}), "3018", "TCMD error string is returned",
         "RESP_ACK 62 61 64"},
        {"generic response with text", reply(0x04, 6, 1, {0x41}), "3006", "CRITICAL ERROR - ERROR CODE NOT FOUND",
         "RESP_ACK 41"},
        {"vendor status without the flag", reply(0, 0xC0, 1, {0x41}), "0", "", "RESP_ACK 41"},
        {"length beyond what arrived", reply(0, 8, 0x10000, {0x01, 0x02}), "0", "", "RESP_ACK 01 02"},
        {"security", reply(0, 1, 0, {}), "3001", "INADEQUATE SECURITY LEVEL FOR COMMAND/PARAMETER", ""},
        {"mux channel", reply(0, 17, 0, {}), "3017", "QLR OPEN MUX CHANNEL FAILED", ""},
        {"text as R9V has it", reply(0, 7, 0, {}), "3007", "GENERIC FAILURE", ""},
        {"text of its own", reply(0, 11, 0, {}), "3011", "TAVX INTERNAL TASK ERROR", ""},
        {"unknown", reply(0, 99, 0, {}), "3099", "CRITICAL ERROR - ERROR CODE NOT FOUND", ""},
    };
    for (const DecodeCase& c : cases) ExpectDecodes(codec, c);
}

TEST(SciCodec, FramesWithMessageTypeLengthAndSum)
{
    C_SCIProtocol codec;
    // After AA B0 come the message type 0x1100, the length 2, the data and the sum. The sum leaves
    // out the first two bytes: 0x11 + 0x02 + 0x01 + 0x02 = 0x16.
    EXPECT_EQ(Encode(codec, 1, 0x95, {0x01, 0x02}),
              (Bytes{0xAA, 0xB0, 0x11, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x16}));
    // The row's opcode does not travel: two commands without support data encode alike.
    EXPECT_EQ(Encode(codec, 1, 0x3F, {}), Encode(codec, 1, 0x1F, {}));
    EXPECT_EQ(Encode(codec, 1, 0x3F, {}), (Bytes{0xAA, 0xB0, 0x11, 0x00, 0x00, 0x00, 0x00, 0x11}));
    // The sum runs over 16 bits.
    const Bytes big(300, 0xFF);
    const Bytes framed = Encode(codec, 3, 0, big);
    ASSERT_EQ(framed.size(), 308u);
    // Type 0x0002 and length 300, which is 0x012C, add 47 to the data's 76500. 76547 less 65536 is
    // 11011, or 0x2B03, so the frame ends in 2B 03.
    const std::uint32_t sum = (0x00 + 0x02 + 0x01 + 0x2C + 300 * 0xFF) & 0xFFFF;
    EXPECT_EQ(framed[306], sum >> 8);
    EXPECT_EQ(framed[307], sum & 0xFF);
    // Technology 3 gives 0x0002 for kind 1 but 0x0003 for kind 0, so both values are needed. For
    // kind 1, technologies 1, 2 and 7 share 0x1100.
    struct {
        int kind, technology, type;
    } types[] = {{1, 0, 0x3000}, {1, 3, 0x0002}, {1, 1, 0x1100}, {1, 2, 0x1100},
                 {1, 7, 0x1100}, {0, 3, 0x0003}, {2, 0, 0x1300}};
    for (auto t : types) EXPECT_EQ(C_SCIProtocol::MessageType(t.kind, t.technology), t.type) << t.kind << t.technology;
    C_TCIStatus s;
    Encode(codec, 1, 0, {1, 2, 3}, &s, 10);
    EXPECT_EQ(Code(s), "15000");
}

TEST(SciCodec, RepliesByFrameType)
{
    C_SCIProtocol codec;
    // Byte 1 is the frame type. In B1 frames bytes 2 and 3 are the error number, so 01 00 is 256.
    // In B2 frames bytes 4 and 5 give the data length: 4 announced with 3 present is refused,
    // while the sum behind the data may be missing or different without changing the result.
    const DecodeCase cases[] = {
        {"too short", {0xAA, 0xB1, 0, 0, 0}, "9000", "BAD PACKET RECEIVED", ""},
        {"two-way acknowledgement", {0xAA, 0xB0, 0, 0, 0, 0}, "0", "", "TWB_ACK"},
        {"status ok", {0xAA, 0xB1, 0x00, 0x00, 0x00, 0x00}, "0", "", "ACK"},
        {"status error", {0xAA, 0xB1, 0x00, 0x03, 0x00, 0x00}, "3", "BYTE RECEIVED TIMEOUT ERROR", ""},
        {"unknown error", {0xAA, 0xB1, 0x01, 0x00, 0x00, 0x00}, "256", "CRITICAL ERROR - ERROR CODE NOT FOUND", ""},
        {"data", {0xAA, 0xB2, 0, 0, 0x00, 0x02, 0x12, 0x34, 0xAB, 0xCD}, "0", "", "RESP_ACK 12 34"},
        {"data without its checksum", {0xAA, 0xB2, 0, 0, 0x00, 0x02, 0x12, 0x34}, "0", "", "RESP_ACK 12 34"},
        {"data shorter than announced", {0xAA, 0xB2, 0, 0, 0x00, 0x04, 1, 2, 3}, "9000", "BAD PACKET RECEIVED", ""},
        {"other frame type", {0xAA, 0xF0, 0, 0, 0, 0}, "0", "", ""},
    };
    for (const DecodeCase& c : cases) ExpectDecodes(codec, c);
}

TEST(CdmaSciCodec, RepliesByFrameType)
{
    C_CDMA_SCIProtocol codec;
    // Differs from plain SCI in three ways: a B1 frame with status 0 may carry data, a B2 frame
    // cut short returns what arrived (5 announced, 2 returned), and a frame type outside the known
    // ones is error 8000 instead of a silent success.
    const DecodeCase cases[] = {
        {"too short", {0xAA, 0xB1, 0, 0, 0}, "9000", "BAD PACKET RECEIVED", ""},
        {"two-way acknowledgement", {0xAA, 0xB0, 0, 0, 0, 0}, "0", "", "TWB_ACK"},
        {"status with data", {0xAA, 0xB1, 0, 0, 0x00, 0x02, 0x0A, 0x0B, 0, 0}, "0", "", "RESP_ACK 0A 0B"},
        {"status without data", {0xAA, 0xB1, 0, 0, 0, 0}, "0", "", "ACK"},
        {"status error", {0xAA, 0xB1, 0x01, 0x00, 0, 0}, "256", "ERROR IN EQTK DATA", ""},
        {"checksum", {0xAA, 0xB1, 0x00, 0x02, 0, 0}, "2", "CHECKSUM MISMATCH", ""},
        {"data cut short", {0xAA, 0xB2, 0, 0, 0x00, 0x05, 0x01, 0x02}, "0", "", "RESP_ACK 01 02"},
        {"F0", {0xAA, 0xF0, 0, 0, 0, 0}, "0", "", ""},
        {"FE", {0xAA, 0xFE, 0, 0, 0, 0}, "0", "", ""},
        {"illegal", {0xAA, 0x55, 0, 0, 0, 0}, "8000", "ILLEGAL MESSAGE TYPE", ""},
    };
    for (const DecodeCase& c : cases) ExpectDecodes(codec, c);
}

TEST(R9VInSciCodec, CarriesAnR9VPacketInsideAnSciFrame)
{
    C_R9V_SCIProtocol codec;
    const Bytes p = Encode(codec, 0, 0x020, {0x00, 0x04});
    ASSERT_EQ(p.size(), 8u + 10);
    // Technology 0 selects type 0x3000, and the length 0x0A counts the whole R9V packet: 8 header
    // bytes and 2 of data.
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), (Bytes{0xAA, 0xB0, 0x30, 0x00, 0x00, 0x0A}));
    const Bytes inner(p.begin() + 6, p.begin() + 16);
    EXPECT_EQ(((inner[2] & 0x0F) << 8) | inner[3], 0x020);
    EXPECT_EQ(Bytes(inner.begin() + 4, inner.end()), (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x04}));
    std::uint32_t sum = 0;
    // As in plain SCI, the sum starts after AA B0 and ends before its own two bytes, so here it
    // covers bytes 2 to 15.
    for (size_t i = 2; i < 16; ++i) sum += p[i];
    EXPECT_EQ(p[16], (sum >> 8) & 0xFF);
    EXPECT_EQ(p[17], sum & 0xFF);

    // The R9V reply comes back inside an SCI data frame.
    Bytes r9v = {static_cast<BYTE>(0x80 | inner[0]), inner[1], 0x80, 0x20, 0x00, 0x02, 0, 0, 0x5A, 0xA5};
    Bytes frame = {0xAA, 0xB2, 0x30, 0x00, 0x00, static_cast<BYTE>(r9v.size())};
    frame.insert(frame.end(), r9v.begin(), r9v.end());
    // Two bytes in the place of the sum. Their value does not matter, and the inner error frame
    // below has none at all.
    frame.insert(frame.end(), {0, 0});
    ExpectDecodes(codec, {"inner data", frame, "0", "", "RESP_ACK 5A A5"});
    r9v[2] = 0x40;  // status 4 inside
    frame = {0xAA, 0xB2, 0x30, 0x00, 0x00, static_cast<BYTE>(r9v.size())};
    frame.insert(frame.end(), r9v.begin(), r9v.end());
    ExpectDecodes(codec, {"inner error", frame, "3004", "UNSUPPORTED/INVALID OPCODE", ""});
    ExpectDecodes(codec, {"frame acknowledgement", {0xAA, 0xB0, 0, 0, 0, 0}, "0", "", "TWB_ACK"});
    // An error of the outer frame keeps its SCI number, 9, while an inner R9V status is moved up
    // by 3000.
    ExpectDecodes(codec, {"frame error", {0xAA, 0xB1, 0, 9, 0, 0}, "9", "NOISE ON LINE ERROR", ""});

    C_TCIStatus s;
    Encode(codec, 0, 0x20, {}, &s, 0);
    EXPECT_EQ(s.Format(), "15000,Buffer is null.,1");
}

TEST(EtmCodec, FramesAreStuffedAndXorChecked)
{
    C_ETM_Protocol codec;
    codec.SelectModule("DTEST");
    // 0x02 opens and closes a frame, so a 0x02 or 0x10 inside it is preceded by 0x10. The opcode
    // becomes 10 10 and the data 10 02. The check byte is taken before stuffing and starts at the
    // module byte, leaving out 0x14: 0x11 ^ 0x10 ^ 0x02 = 0x03.
    EXPECT_EQ(Encode(codec, 0, 0x10, {0x02}), (Bytes{0x02, 0x14, 0x11, 0x10, 0x10, 0x10, 0x02, 0x03, 0x02}));
    codec.SelectModule("neither");  // unchanged
    EXPECT_EQ(Encode(codec, 0, 0x07, {}), (Bytes{0x02, 0x14, 0x11, 0x07, 0x16, 0x02}));
    codec.SelectModule("CORE");
    // A checksum of 0x10 is stuffed too.
    EXPECT_EQ(Encode(codec, 0, 0x60, {0x71}), (Bytes{0x02, 0x14, 0x01, 0x60, 0x71, 0x10, 0x10, 0x02}));
    C_TCIStatus s;
    Encode(codec, 0, 0x07, {}, &s, 4);
    EXPECT_EQ(s.Format(), "7003,Payload buffer exceeded Encoded Packet buffer.,1");
    Encode(codec, 0, 0x07, {1, 2, 3}, &s, 7);
    EXPECT_EQ(Code(s), "7003");
    Encode(codec, 0, 0x07, {0x10, 0x10}, &s, 7);  // fits unstuffed, not stuffed
    EXPECT_EQ(Code(s), "7003");
    Encode(codec, 0, 0x07, {1}, &s, 7);  // no room for the trailer
    EXPECT_EQ(Code(s), "7003");
}

TEST(EtmCodec, RepliesByStatusByte)
{
    C_ETM_Protocol codec;
    codec.SelectModule("DTEST");
    // Decoding depends on the last opcode sent, so one without stuffing is sent first.
    Encode(codec, 0, 0x07, {});
    // Byte 3 is the status: 0 is success, and other values become 14000 plus the status, so 62
    // gives 14062. Data starts after the opcode and ends before the check byte: 35 10 02 10 10 41
    // 99 unstuffs to 35 02 10 41 99, and 99 is dropped. A stuffed check byte takes two places, so
    // it has to be unstuffed as one byte before the last is removed.
    const DecodeCase cases[] = {
        {"too short", {0x02, 0x14, 0x11}, "4", "BAD PACKET RECEIVED", ""},
        {"data, stuffing removed",
         {0x02, 0x14, 0x11, 0x00, 0x07, 0x35, 0x10, 0x02, 0x10, 0x10, 0x41, 0x99, 0x02},
         "0",
         "",
         "RESP_ACK 35 02 10 41"},
        {"no data", {0x02, 0x14, 0x11, 0x00, 0x07, 0x16, 0x02}, "0", "", "RESP_ACK"},
        // A stuffed checksum is still the checksum, never data.
        {"checksum 0x02", {0x02, 0x14, 0x11, 0x00, 0x07, 0x14, 0x10, 0x02, 0x02}, "0", "", "RESP_ACK 14"},
        {"checksum 0x10", {0x02, 0x14, 0x11, 0x00, 0x07, 0x06, 0x10, 0x10, 0x02}, "0", "", "RESP_ACK 06"},
        {"the frame once seen", {0x02, 0x14, 0x11, 0x00, 0x07, 0x41, 0x10, 0x02, 0x02}, "0", "", "RESP_ACK 41"},
        {"packet error",
         {0x02, 0x14, 0x11, 62, 0x07, 0x00, 0x02},
         "14062",
         "Packet error (checksum or other). This error is reported by the ETM packet reception function",
         ""},
        {"invalid id", {0x02, 0x14, 0x11, 200, 0x07, 0x00, 0x02}, "14200", "ETM invalid error id", ""},
        {"unknown", {0x02, 0x14, 0x11, 2, 0x07, 0x00, 0x02}, "14002", "ETM protocol unknown error", ""},
        {"finished",
         {0x02, 0x14, 0x11, 1, 0x07, 0x00, 0x02},
         "14001",
         "Previously started operation has finished.",
         ""},
    };
    for (const DecodeCase& c : cases) ExpectDecodes(codec, c);

    // After a command whose opcode was stuffed, reply data starts one byte later.
    Encode(codec, 0, 0x10, {});
    // The opcode 0x10 comes back as 10 10, so data starts at index 6 instead of 5; 0x44 is data
    // and 0x55 the check byte.
    ExpectDecodes(codec,
                  {"stuffed opcode", {0x02, 0x14, 0x11, 0x00, 0x10, 0x10, 0x44, 0x55, 0x02}, "0", "", "RESP_ACK 44"});
}

TEST(EtmCodec, FindFrameTakesTheFirstReplyToTheLastCommand)
{
    C_ETM_Protocol codec;
    codec.SelectModule("DTEST");
    Encode(codec, 0, 0x0C, {});
    // The 10 02 in the middle is an escaped byte, so a search that stopped at the first 0x02 after
    // the start would cut this frame short.
    const Bytes reply = {0x02, 0x14, 0x11, 0x00, 0x0C, 0x10, 0x02, 0x31, 0x02};
    struct Case {
        const char* what;
        Bytes received;
        bool found;
    } cases[] = {
        {"alone", reply, true},
        {"after noise", {0x55, 0x66}, true},
        {"after another module's frame", {0x02, 0x14, 0x01, 0x00, 0x0C, 0x00, 0x02}, true},
        {"after another opcode's frame", {0x02, 0x14, 0x11, 0x00, 0x0D, 0x00, 0x02}, true},
        {"after a short frame", {0x02, 0x14, 0x02}, true},
        {"after an escaped delimiter", {0x02, 0x44, 0x10, 0x02, 0x45, 0x02}, true},
    };
    for (Case& c : cases) {
        Bytes buffer = c.received;
        if (buffer != reply) buffer.insert(buffer.end(), reply.begin(), reply.end());
        int length = static_cast<int>(buffer.size());
        // FindFrame moves the frame it finds to the start of the buffer and sets length to its
        // size, dropping the noise or foreign frames before it.
        ASSERT_EQ(codec.Packet().FindFrame(buffer.data(), length), c.found) << c.what;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), reply) << c.what;
    }
    // An even run of DLEs before a delimiter leaves it unescaped.
    Bytes even = {0x02, 0x14, 0x11, 0x00, 0x0C, 0x10, 0x10, 0x02};
    int length = static_cast<int>(even.size());
    EXPECT_TRUE(codec.Packet().FindFrame(even.data(), length));
    EXPECT_EQ(length, 8);
    // The one later 0x02 is escaped, so no closing delimiter has arrived and the frame is still
    // incomplete.
    Bytes open = {0x02, 0x14, 0x11, 0x00, 0x0C, 0x10, 0x02, 0x31};
    length = static_cast<int>(open.size());
    EXPECT_FALSE(codec.Packet().FindFrame(open.data(), length));
    // A complete frame, but for opcode 0x0D while the last command was 0x0C.
    Bytes none = {0x02, 0x14, 0x11, 0x00, 0x0D, 0x00, 0x02};
    length = static_cast<int>(none.size());
    EXPECT_FALSE(codec.Packet().FindFrame(none.data(), length));
}
