// The simulated modem's DIAG service: when it speaks DIAG, its default answers, and the script
// table that bench tests use (payloads, refusals, bad CRCs, open-ended and split replies, silence,
// nonvolatile items).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phonelib/commands/QTKDiagPackageHandler.h"
#include "platform/simphone/SimModem.h"
#include "tests/simphone/SimCall.h"

namespace {

using platform::device::sim::SimModem;
using platform::device::sim::SimReplyPiece;
using simtest::Config;
using Bytes = std::vector<BYTE>;

// The wire form of a frame body, built with the library's codec.
std::string Wire(Bytes body, bool flag = true, std::uint16_t crcXor = 0)
{
    // The XOR is applied to the finished CRC: 0 keeps the frame valid, 1 flips its lowest bit and
    // makes the CRC wrong.
    const std::uint16_t crc = CQTKDiagPackageHandler::ComputeCrc(body.data(), body.size()) ^ crcXor;
    body.push_back(static_cast<BYTE>(crc & 0xFF));
    body.push_back(static_cast<BYTE>(crc >> 8));
    body.push_back(0x7E);
    Bytes escaped;
    CQTKDiagPackageHandler::Escape(body.data(), body.size(), escaped);
    // Takes off the closing 0x7E after escaping, which gives the open-ended frame that a "noflag"
    // script produces.
    if (!flag) escaped.pop_back();
    return std::string(escaped.begin(), escaped.end());
}

std::string Feed(SimModem& m, const std::string& s)
{
    return m.Feed(s.data(), s.size());
}

TEST(SimDiag, SpeaksDiagFromTheStartOrOnceAskedWithQcdmg)
{
    const std::string probe = Wire({0x0C});
    const std::string status = Wire({0x0C, 0, 0, 0, 0, 0, 0, 0, 0});
    SimModem plain;
    EXPECT_EQ(Feed(plain, probe), "");  // no DIAG at all

    SimModem modem(Config("modem", {{"diag", "qcdmg"}}));
    // Before the switch the probe gets no DIAG answer, and it must not spoil the AT command that
    // follows it.
    EXPECT_EQ(Feed(modem, probe + "AT\r"), "\r\nOK\r\n");
    // Ten characters, and the zero pushed next makes 11 bytes. If the line feed or the zero were
    // left to the DIAG side, they would join the probe's frame and the status reply would not
    // come.
    std::string qcdmg("AT$QCDMG\r\n", 10);
    qcdmg.push_back('\0');
    EXPECT_EQ(Feed(modem, qcdmg + probe), "\r\nOK\r\n" + status);  // the line's end is the AT parser's
    // DIAG mode lasts beyond the call that switched it on.
    EXPECT_EQ(Feed(modem, probe), status);

    SimModem diag(Config("modem", {{"diag", "on"}}));
    // The frame is cut after two bytes; the modem has to keep them until the rest arrives in the
    // next call.
    EXPECT_EQ(Feed(diag, probe.substr(0, 2)), "");
    EXPECT_EQ(Feed(diag, probe.substr(2)), status);
    // Bytes that are no frame of a good CRC get the bad-command reply with what came.
    EXPECT_EQ(Feed(diag, "AT\r" + probe), Wire({0x13, 'A', 'T', '\r', 0x0C, 0x14, 0x3A}));
    EXPECT_EQ(Feed(diag, Wire({0x55, 0x01})), Wire({0x13, 0x55, 0x01}));  // an unknown command
}

TEST(SimDiag, ScriptedAnswers)
{
    // The keys are matched as hex prefixes of the request body: "diag.00" also takes 00 99, and
    // "diag.4b1302" takes 4B 13 02 00 2F.
    SimModem m(Config("modem", {{"diag", "on"},
                                {"diag.00", "reply:0102"},
                                {"diag.4b1302", "reply:7e"},
                                {"diag.01", "reject:14"},
                                {"diag.02", "body:4b13"},
                                {"diag.03", "reply:aa,badcrc"},
                                {"diag.04", "reply:aa,noflag"},
                                {"diag.05", "silent"},
                                {"diag.06", "bogus"}}));
    EXPECT_EQ(Feed(m, Wire({0x00, 0x99})), Wire({0x00, 0x01, 0x02}));
    // A "reply" script puts an echo of the request before its payload. For this 4B request the
    // echo is four bytes, where the 00 request above had one. The payload 7E has to travel
    // escaped, or it would end the frame early.
    EXPECT_EQ(Feed(m, Wire({0x4B, 0x13, 0x02, 0x00, 0x2F})), Wire({0x4B, 0x13, 0x02, 0x00, 0x7E}));
    // "reject:14" answers with the code 14 followed by the request.
    EXPECT_EQ(Feed(m, Wire({0x01})), Wire({0x14, 0x01}));
    // "body" gives the whole reply body, so the command byte 02 is not echoed.
    EXPECT_EQ(Feed(m, Wire({0x02})), Wire({0x4B, 0x13}));
    EXPECT_EQ(Feed(m, Wire({0x03})), Wire({0x03, 0xAA}, true, 0x0001));
    EXPECT_EQ(Feed(m, Wire({0x04})), Wire({0x04, 0xAA}, false));
    EXPECT_EQ(Feed(m, Wire({0x05})), "");
    EXPECT_EQ(Feed(m, Wire({0x06})), Wire({0x13, 0x06}));  // a script that does not parse is not taken
    EXPECT_FALSE(m.SetDiagScript("07", "reply:zz"));
    EXPECT_TRUE(m.SetDiagScript("07", "reply:07,split:2,pause:50,delay:300"));
    const std::string whole = Wire({0x07, 0x07});
    const std::vector<SimReplyPiece> pieces = m.FeedPieces(Wire({0x07}).data(), Wire({0x07}).size());
    // "split:2" cuts the wire bytes into pairs and the division rounds up: a five-byte frame gives
    // three pieces, the last with one byte.
    ASSERT_EQ(pieces.size(), (whole.size() + 1) / 2);
    std::string joined;
    for (const SimReplyPiece& p : pieces) joined += p.bytes;
    EXPECT_EQ(joined, whole);
    // "delay" applies before the first piece and "pause" before the one after it, whatever their
    // order in the script.
    EXPECT_EQ(pieces[0].delayMs, 300u);
    EXPECT_EQ(pieces[1].delayMs, 50u);
}

TEST(SimDiag, NonvolatileItems)
{
    SimModem m(Config("modem", {{"diag", "on"}, {"nv.550", "3335"}, {"nv.10021", "01020304"}}));
    auto read = [&](WORD item) {
        Bytes request{0x26, static_cast<BYTE>(item & 0xFF), static_cast<BYTE>(item >> 8)};
        // A full request is 133 bytes: command, two item bytes, 128 data bytes and two status
        // bytes. The item goes low byte first, so 550 (0x0226) is sent as 26 02.
        request.resize(3 + 128 + 2, 0);
        return Feed(m, Wire(request));
    };
    auto expected = [](WORD item, const Bytes& value, WORD status) {
        Bytes body{0x26, static_cast<BYTE>(item & 0xFF), static_cast<BYTE>(item >> 8)};
        Bytes data = value;
        // The value is always sent at full width: 33 35 is followed by 126 zeros, and an item that
        // is not configured is all zeros.
        data.resize(128, 0);
        body.insert(body.end(), data.begin(), data.end());
        body.push_back(static_cast<BYTE>(status & 0xFF));
        body.push_back(static_cast<BYTE>(status >> 8));
        return Wire(body);
    };
    EXPECT_EQ(read(550), expected(550, {0x33, 0x35}, 0));
    EXPECT_EQ(read(10021), expected(10021, {1, 2, 3, 4}, 0));
    EXPECT_EQ(read(1943), expected(1943, {}, 5));  // not configured: inactive
    // Two bytes cannot hold an item number. The refusal is 15 and the command byte alone, unlike
    // the 13 reply, which returns all that came.
    EXPECT_EQ(Feed(m, Wire({0x26, 0x01})), Wire({0x15, 0x26}));
}

}  // namespace
