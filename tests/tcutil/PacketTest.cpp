// The USB poll-status and queued-response packets, the hexadecimal helpers and the status texts.
#include "tcutil/USBPackets.h"
#include "tests/tcutil/TcTestBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tctest;

// Fixed byte sequences are checked against exact results. In the USB flow, the count and total
// read from a poll reply are what Prepare needs to work out the size of the response block, and
// Keep then takes the block that arrived for numbered access to its replies. Byte order differs
// between the two directions: setup words go low byte first, while poll sizes and reply lengths
// arrive high byte first. The tests share no objects, so they can run in any order.
TEST(UsbPackets, SetupPacketIsLittleEndian)
{
    BYTE setup[8] = {};
    tcutil::BuildSetup(setup, 0x41, 2, 0, 0x0203, 6);
    EXPECT_EQ(Bytes(setup, setup + 8), (Bytes{0x41, 0x02, 0x00, 0x00, 0x03, 0x02, 0x06, 0x00}));
}

TEST(UsbPackets, PollStatusCountsQueuedRepliesAndAddsTheFirstThreeSizes)
{
    // The count is the second byte alone: the third case starts with 0x03 yet counts 1, and only
    // its first size, 0x0100, is added. In the first case five replies are queued but three sizes
    // fit, so the total is 0x10 + 0x20 + 0x30 = 0x60.
    struct {
        Bytes reply;
        int count, total;
    } cases[] = {
        {{0x00, 0x05, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30}, 5, 0x60},
        {{0x00, 0x02, 0x00, 0x0A, 0x00, 0x04}, 2, 14},
        {{0x03, 0x01, 0x01, 0x00, 0x77, 0x77, 0x77, 0x77}, 1, 0x100},
        {{0x00, 0x03, 0x00, 0x09}, 3, 9},  // sizes that did not arrive count 0
        {{0x00}, 0, 0},
        {{}, 0, 0},
    };
    for (auto& c : cases) {
        C_USBPollStatusPacket poll;
        poll.Parse(c.reply.data(), static_cast<int>(c.reply.size()));
        EXPECT_EQ(poll.GetCount(), c.count);
        EXPECT_EQ(poll.GetTotal(), c.total);
    }
}

TEST(UsbPackets, ResponseBlockWalkStaysInsideWhatArrived)
{
    C_USBResponsePacket block;
    block.Prepare(2, 14);
    // Four header bytes, two length bytes for each of the 2 replies and 14 data bytes make 22.
    EXPECT_EQ(block.GetExpectedLength(), 22);
    // The first length, at offset 4, is 3, so its data fills offsets 6 to 8. The next length is at
    // offset 9 and its single byte at 11.
    const Bytes two = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x00, 0x01, 0xDD};
    block.Keep(two.data(), static_cast<int>(two.size()));
    ASSERT_EQ(block.GetResponseLength(1), 3);
    EXPECT_EQ(Bytes(block.GetResponseData(1), block.GetResponseData(1) + 3), (Bytes{0xAA, 0xBB, 0xCC}));
    ASSERT_EQ(block.GetResponseLength(2), 1);
    EXPECT_EQ(*block.GetResponseData(2), 0xDD);
    // Zero, a negative number and one past the count all yield length 0 and a null pointer.
    for (int n : {0, -1, 3}) {
        EXPECT_EQ(block.GetResponseLength(n), 0) << n;
        EXPECT_EQ(block.GetResponseData(n), nullptr) << n;
    }
    // A reply that announces more bytes than the block holds is no reply.
    const Bytes lying = {0x01, 0x00, 0x00, 0x00, 0x00, 0x09, 0xAA, 0xBB};
    // Keep replaces the previous block, so nothing of the earlier two replies may show through.
    block.Keep(lying.data(), static_cast<int>(lying.size()));
    EXPECT_EQ(block.GetResponseLength(1), 0);
    EXPECT_EQ(block.GetResponseData(1), nullptr);
    // A block claims more replies than it carries.
    const Bytes claims = {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0xEE};
    block.Keep(claims.data(), static_cast<int>(claims.size()));
    EXPECT_EQ(block.GetResponseLength(1), 1);
    EXPECT_EQ(block.GetResponseLength(2), 0);
    // At most 4000 bytes of a block are kept; a first reply inside them is still whole.
    Bytes large(4200, 0x5A);
    // The first reply ends at offset 22, where the second length, 0x0FFF, is stored. That reply
    // would end at 24 + 4095 = 4119, inside the 4200 bytes that arrived but beyond the 4000 kept,
    // so it counts as absent.
    large[0] = 2;
    large[4] = 0x00;
    large[5] = 0x10;
    large[22] = 0x0F;
    large[23] = 0xFF;
    block.Keep(large.data(), static_cast<int>(large.size()));
    EXPECT_EQ(block.GetResponseLength(1), 0x10);
    EXPECT_EQ(block.GetResponseLength(2), 0);
}

TEST(Hex, PairsAndArrays)
{
    EXPECT_EQ(HexPairToByte("7F"), 0x7F);
    EXPECT_EQ(HexPairToByte("A0"), 0xA0);
    EXPECT_EQ(HexPairToByte("0c"), 0x0C);
    // Empty text reads as 0 rather than as an error.
    EXPECT_EQ(HexPairToByte(""), 0);
    CStringArray texts;
    texts.Add("00");
    texts.Add("FF");
    texts.Add("1B");
    CByteArray bytes;
    HexTextsToBytes(texts, bytes);
    ASSERT_EQ(bytes.GetSize(), 3);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x1B);
    C_TCIStringArray round;
    const BYTE raw[] = {0x00, 0xAB, 0x09};
    round.AddHexTexts(raw, 3);
    EXPECT_EQ(Joined(round), "00 AB 09");
}

TEST(Status, FormatsCodeTextAndSeverity)
{
    C_TCIStatus s;
    EXPECT_TRUE(s.Succeeded());
    EXPECT_EQ(s.Format(), "0,,");
    s.Set(6016, "Poll unsuccessful", "1");
    EXPECT_EQ(s.Format(), "6016,Poll unsuccessful,1");
    EXPECT_EQ(s.CodeNumber(), 6016);
    EXPECT_FALSE(s.HasLibraryResult());
    s.SetLibraryResult(63);
    // The library result is held apart from the status code, so the copy is checked for it
    // separately.
    C_TCIStatus copy;
    copy.CopyFrom(s);
    EXPECT_EQ(copy.GetLibraryResult(), 63);
    EXPECT_TRUE(copy.HasLibraryResult());
    EXPECT_EQ(copy.Format(), s.Format());
    // A 300-character exception message is cut to 255.
    EXPECT_EQ(C_TCIStatus::FromExceptionQuiet(std::runtime_error(std::string(300, 'x'))).GetText().GetLength(), 255);
}
