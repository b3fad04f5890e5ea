// Poll-status and queued-response packets.
#include "tcutil/USBPackets.h"

#include "phonelib/api/QTKApi.h"
#include "tcutil/TCProtocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

using tcutil::GetBe16;

namespace {
// The replies start at byte 4 of the block, each with a 2-byte length in front.
constexpr int kBlockHeader = 4;
// The 8-byte poll reply has room for three 16-bit sizes after its first two bytes.
constexpr int kMaxSizes = 3;
}  // namespace

// Writes the low byte of each word first, so length 0x0126 ends the setup as 26 01. The sizes
// inside replies are big-endian and go through GetBe16 instead. The buffer must hold at least 8
// bytes.
void tcutil::BuildSetup(BYTE* out, BYTE requestType, BYTE request, std::uint16_t value, std::uint16_t index,
                        std::uint16_t length)
{
    const std::uint16_t words[3] = {value, index, length};
    out[0] = requestType;
    out[1] = request;
    for (int i = 0; i < 3; ++i) {
        out[2 + 2 * i] = static_cast<BYTE>(words[i]);
        out[3 + 2 * i] = static_cast<BYTE>(words[i] >> 8);
    }
}

bool C_USBPollStatusPacket::Request(QTKDeviceId deviceId, QTKHandle handle, int channel, DWORD timeoutMs, int tcmdIndex)
{
    // One buffer serves both ways: it carries the setup out and receives the reply over it.
    BYTE buffer[kReadSize] = {};
    tcutil::BuildSetup(buffer, tcutil::kRequestTypeIn, tcutil::kRequestPoll, 0, static_cast<std::uint16_t>(tcmdIndex),
                       static_cast<std::uint16_t>(m_setupLength));
    if (channel != tcutil::kControlChannel) {
        DWORD written = tcutil::kSetupSize;
        if (QTKWriteData(deviceId, handle, tcutil::kDataChannel, buffer, &written, timeoutMs) != QTK_OK) return false;
        channel = tcutil::kDataChannel;
    }
    DWORD length = kReadSize;
    // Returning before Parse is what keeps the earlier count and total after a failed read.
    if (QTKReadData(deviceId, handle, channel, buffer, &length, timeoutMs) != QTK_OK) return false;
    Parse(buffer, static_cast<int>(std::min<DWORD>(length, kReadSize)));
    return true;
}

void C_USBPollStatusPacket::Parse(const BYTE* reply, int size)
{
    // The read may deliver up to 16 bytes, but m_reply holds 8.
    size = std::clamp(size, 0, kReplySize);
    // Fields that a short reply does not reach then read as zero, not as leftovers of the previous
    // poll.
    std::memset(m_reply, 0, sizeof(m_reply));
    if (size) std::memcpy(m_reply, reply, static_cast<size_t>(size));
    // Byte 0 is split into bit 0, bit 1 and the upper six bits: 0x0B gives 1, 1 and 2.
    m_flag0 = m_reply[0] & 1;
    m_flag1 = (m_reply[0] >> 1) & 1;
    m_flags = m_reply[0] >> 2;
    m_count = size >= 2 ? m_reply[1] : 0;
    m_total = 0;
    // Adds up sizes of counted replies only: 00 02 00 0A 00 14 00 05 has count 2 and sizes 10, 20
    // and 5, so the total is 30. A size cut off by the end of the reply counts as 0.
    for (int i = 0; i < kMaxSizes; ++i) {
        const int at = 2 + 2 * i;
        m_sizes[i] = at + 2 <= size ? GetBe16(m_reply + at) : 0;
        if (i < m_count) m_total += m_sizes[i];
    }
}

C_USBResponsePacket::C_USBResponsePacket()
{
    std::memset(m_block, 0, sizeof(m_block));
}

void C_USBResponsePacket::Prepare(int count, int total)
{
    m_count = count;
    // Each reply brings its own 2-byte length, and the block has a 4-byte header: two replies
    // totalling 30 bytes need 30 + 4 + 4 = 38.
    m_expected = total + 2 * count + kBlockHeader;
}

bool C_USBResponsePacket::Request(QTKDeviceId deviceId, QTKHandle handle, int channel, DWORD timeoutMs, int tcmdIndex,
                                  bool tavxVariant)
{
    const auto index = static_cast<std::uint16_t>(tcmdIndex);
    // The setup's length field has 16 bits; without the cap a larger value would wrap to a small
    // one.
    const auto expected = static_cast<std::uint16_t>(std::min(m_expected, 0xFFFF));
    std::vector<BYTE> buffer(static_cast<size_t>(m_expected) + tcutil::kSetupSize + 1, 0);
    if (channel != tcutil::kControlChannel) {
        tcutil::BuildSetup(buffer.data(), tcutil::kRequestTypeIn, tcutil::kRequestFetch, 1, index, expected);
        DWORD written = tcutil::kSetupSize;
        if (QTKWriteData(deviceId, handle, tcutil::kDataChannel, buffer.data(), &written, timeoutMs) != QTK_OK)
            return false;
        channel = tcutil::kDataChannel;
    }
    // The read starts from a buffer holding a setup again, now with the reply count in its value
    // field, where the setup written on channel 2 has 1.
    tcutil::BuildSetup(buffer.data(), tcutil::kRequestTypeIn, tcutil::kRequestFetch,
                       static_cast<std::uint16_t>(m_count), index, expected);
    DWORD length = static_cast<DWORD>(m_expected) + tcutil::kSetupSize;
    if (QTKReadData(deviceId, handle, channel, buffer.data(), &length, timeoutMs) != QTK_OK) return false;
    Keep(buffer.data(), static_cast<int>(std::min<DWORD>(length, static_cast<DWORD>(buffer.size()))), tavxVariant);
    return true;
}

void C_USBResponsePacket::Keep(const BYTE* block, int size, bool tavxVariant)
{
    // Bytes past m_blockSize may still belong to an earlier block, so readers of m_block must
    // check against it.
    m_blockSize = std::clamp(size, 0, kBlockSize);
    if (m_blockSize) std::memcpy(m_block, block, static_cast<size_t>(m_blockSize));
    m_replies = m_blockSize > 0 ? m_block[0] : 0;
    m_byte1 = m_blockSize > 1 ? m_block[1] : 0;
    // The variant moves just the place m_firstLength is read from; FindReply walks from byte 4 in
    // either case.
    const int at = tavxVariant ? 4 : 2;
    m_firstLength = m_blockSize >= at + 2 ? GetBe16(m_block + at) : 0;
}

// Walks from length field to length field. In the 12-byte block 02 00 00 00 00 03 AA BB CC 00 01
// DD, reply 1 is at 4 and reply 2 at 4 + 2 + 3 = 9, ending exactly at 12.
int C_USBResponsePacket::FindReply(int n) const
{
    if (n <= 0 || n > m_replies) return -1;
    int at = kBlockHeader;
    for (int i = 1;; ++i) {
        if (at + 2 > m_blockSize) return -1;
        const int length = GetBe16(m_block + at);
        if (at + 2 + length > m_blockSize) return -1;  // announced more than arrived
        if (i == n) return at;
        at += 2 + length;
    }
}

int C_USBResponsePacket::GetResponseLength(int n) const
{
    const int at = FindReply(n);
    return at < 0 ? 0 : GetBe16(m_block + at);
}

// The pointer skips the length field and stays good until the next Keep. An empty reply gives a
// non-null pointer with length 0; a missing one gives null.
const BYTE* C_USBResponsePacket::GetResponseData(int n) const
{
    const int at = FindReply(n);
    return at < 0 ? nullptr : m_block + at + 2;
}
