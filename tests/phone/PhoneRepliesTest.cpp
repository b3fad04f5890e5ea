// What the phone's replies mean: the AT reply parsers on real and broken replies, a seeded fuzz of
// them, the IMEI check digit and the element texts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "tray/phone/Phone.h"
#include "tray/phone/PhoneReplies.h"

namespace {

using Parser = std::function<CString(const CString&)>;

// Both fields are plain C strings: the raw reply with its line ends, and the exact text the parser
// must give, spaces included.
struct Case {
    const char* reply;
    const char* value;
};

// Each mismatch is reported with the parser's name and the reply, and the remaining cases still
// run.
void ExpectAll(const char* name, const Parser& parse, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) EXPECT_EQ(parse(c.reply), c.value) << name << " of [" << c.reply << "]";
}

TEST(PhoneReplies, IdentityRepliesAsPhonesSendThemAndCutShort)
{
    // The IMEI and ESN markers are dropped, but a +CGSN: prefix loses only the part up to the
    // colon, so the space after it stays in the value. An empty result stays empty here and does
    // not become N/A.
    ExpectAll("IMEI", phone::ParseImeiReply,
              {{"\r\n490154203237518\r\n\r\nOK\r\n", "490154203237518"},
               {"AT+CGSN\r\r\n+CGSN: 490154203237518\r\n\r\nOK\r\n", " 490154203237518"},
               {"\r\nIMEI351234567890123\r\nOK\r\n", "351234567890123"},
               {"\r\n+CGSN: ESN0x8F123456\r\nOK\r\n", "0x8F123456"},
               {"\r\n490154203237518", "490154203237518"},  // no line end
               {"\r\nIMEI", ""},
               {"ERROR", "ERROR"},  // the exchange failed
               {"\r\nERROR\r\n", "ERROR"},
               {"", ""}});
    // Quoted text wins over the line. Empty quotes or a blank line give N/A, while ERROR passes
    // through unchanged.
    ExpectAll("version", phone::ParseVersionReply,
              {{"\r\n+CGMR: \"R1.2.3\"\r\n\r\nOK\r\n", "R1.2.3"},
               {"\r\nR1.2.3\r\nOK\r\n", "R1.2.3"},
               {"\r\n+CGMR: \"\"\r\nOK\r\n", "N/A"},
               {"\r\n+CGMR: \"R1.2", "+CGMR: \"R1.2"},  // no closing quote: the line
               {"\r\n\r\nOK\r\n", "N/A"},
               {"ERROR", "ERROR"}});
    // The value runs from after MODEL= to a quote, a line end or the end of the reply. Without
    // that marker the whole line is the model.
    ExpectAll("model", phone::ParseModelReply,
              {{"\r\n+GMM: \"MODEL=V3M\"\r\n\r\nOK\r\n", "V3M"},
               {"\r\n+GMM: MODEL=V3M\r\nOK\r\n", "V3M"},
               {"\r\n+GMM: MODEL=V3M", "V3M"},
               {"\r\nV3M\r\nOK\r\n", "V3M"},
               {"MODEL=", ""}});
    // The first quoted text is the flex name. Unlike the version parser, this one accepts a
    // missing closing quote and gives what is left, and it turns ERROR into N/A.
    ExpectAll("flex", phone::ParseFlexReply,
              {{"\r\n+MFLEX: \"R1_VZW_01\",\"vzw\"\r\nOK\r\n", "R1_VZW_01"},
               {"\r\n+MFLEX: \"R1_VZW_01\"\r\nOK\r\n", "R1_VZW_01"},
               {"\r\n+MFLEX: \"R1_VZW", "R1_VZW"},
               {"\r\n+MFLEX: \"\",\"vzw\"\r\n", "N/A"},
               {"\r\n+MFLEX: none\r\nOK\r\n", "N/A"},
               {"\"", "N/A"},  // only at position 0
               {"ERROR", "N/A"}});
    // The carrier is the second quoted text and needs its closing quote: a reply cut inside "vzw
    // gives N/A, where the flex parser would keep the cut text.
    ExpectAll("carrier", phone::ParseCarrierReply,
              {{"\r\n+MFLEX: \"R1_VZW_01\",\"vzw\"\r\nOK\r\n", "vzw"},
               {"\r\n+MFLEX: \"R1\",\"\"\r\n", "N/A"},
               {"\r\n+MFLEX: \"R1\",\"vzw", "N/A"},
               {"\r\n+MFLEX: \"R1\"\r\nOK\r\n", "N/A"},
               {"ERROR", "N/A"}});
    // The number is the second field, so an empty first field must not be taken for it. A number
    // cut short is kept as it is, and a reply that ends right after the comma gives an empty text,
    // not N/A.
    ExpectAll("number", phone::ParseNumberReply,
              {{"\r\n+CNUM: \"\",\"5551234567\",129\r\n\r\nOK\r\n", "5551234567"},
               {"\r\n+CNUM: \"Me\",\"+15551234567\",145\r\nOK\r\n", "+15551234567"},
               {"\r\n+CNUM: \"\",\"5551234567\"\r\nOK\r\n", "5551234567"},  // no third field
               {"\r\n+CNUM: \"\",\"555", "555"},
               {"\r\n+CNUM: \"\",", ""},
               {"\r\nOK\r\n", "N/A"},
               {"ERROR", "N/A"}});
}

// The property is deliberately loose: a value must be N/A or occur in the reply unchanged. An
// empty value passes too, since an empty string is found in any text.
TEST(PhoneReplies, ParsersGiveOnlyTextsOfTheReplyWhateverItHolds)
{
    const Parser parsers[] = {phone::ParseImeiReply, phone::ParseVersionReply, phone::ParseModelReply,
                              phone::ParseFlexReply, phone::ParseCarrierReply, phone::ParseNumberReply};
    const std::string alphabet = "\r\n\",:=MODELIESN0123456789OK \x00\xFF";
    const std::string real = "\r\n+MFLEX: \"R1_VZW_01\",\"vzw\"\r\n+CNUM: \"\",\"555\",129\r\nMODEL=X\r\nOK\r\n";
    // The fixed seed makes each run test the same replies, so a failure can be repeated.
    std::mt19937 random(20);
    for (int round = 0; round < 3000; ++round) {
        std::string reply;
        if (round % 2 == 0) {
            // The + 1 lets the cut length reach the full size, so the uncut reply can come up as
            // well as the empty one.
            reply = real.substr(0, random() % (real.size() + 1));  // every cut of a real reply
        } else {
            const size_t n = random() % 40;
            for (size_t i = 0; i < n; ++i) reply += alphabet[random() % alphabet.size()];
        }
        const CString text(reply);
        for (const Parser& parse : parsers) {
            const CString value = parse(text);
            EXPECT_TRUE(value == "N/A" || text.str().find(value.str()) != std::string::npos)
                << "[" << value.GetString() << "] is not part of the reply";
        }
    }
}

TEST(PhoneReplies, ImeiCheckDigitIsComputedOverTheFirstFourteenDigits)
{
    // 490154203237518 as a mobile identity: digit 1 in the high nibble of byte 1, then two digits a byte.
    BYTE identity[9] = {0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81};
    // The last byte holds 3 where the right check digit is 8. Both arrays must end up the same,
    // which shows that the stored digit is replaced and not trusted.
    BYTE storedWrong[9] = {0x08, 0x4A, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x31};  // another stored check digit
    for (BYTE* b : {identity, storedWrong}) {
        // Works in place and also puts the digits in reading order: the stored 0x09 must print as
        // 90 and 0x81 as 18, and byte 1 must be left holding the single digit 4.
        CPhone::ComputeImeiCheckDigit(b);
        CString imei;
        imei.Format("%01X%02X%02X%02X%02X%02X%02X%02X", b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
        EXPECT_EQ(imei, "490154203237518");
    }
}

TEST(PhoneReplies, ElementTextsAndHexDumpsStayInsideTheirBytes)
{
    // The zero ends the text before the C; with a count of 1 the count ends it first.
    const BYTE bytes[] = {'A', 'B', 0, 'C'};
    EXPECT_EQ(phone::TextOfBytes(bytes, 4), "AB");
    EXPECT_EQ(phone::TextOfBytes(bytes, 1), "A");
    EXPECT_EQ(phone::CarrierOfFlex("R1_spr_vzw"), "vzw");  // the list's order, not the text's
    // The match is case-sensitive, so an upper-case VZW is not recognised.
    EXPECT_EQ(phone::CarrierOfFlex("R1_VZW"), "N/A");
    const BYTE many[25] = {0xAB, 0x01};
    // Each byte gives two hex digits and a space, the last one included, so 20 bytes make 60
    // characters.
    EXPECT_EQ(CPhone::BytesToHexText(many, 2), "AB 01 ");
    EXPECT_EQ(CPhone::BytesToHexText(many, 25).GetLength(), 60);  // 20 bytes at most

    CPhone tc(0, MODE_TC, nullptr);
    CString text;
    // Two bytes per character, high byte first. The zero pair ends the text, so the y after it
    // must not appear.
    const BYTE wide[] = {0, 'F', 0, 'x', 0, 0, 0, 'y'};
    tc.WideBytesToText(text, wide, sizeof(wide), 383);
    EXPECT_EQ(text, "Fx");
    // Three bytes hold one whole character and half of the next; the half is dropped and not read
    // past the count.
    tc.WideBytesToText(text, wide, 3, 383);
    EXPECT_EQ(text, "F");
}

}  // namespace
