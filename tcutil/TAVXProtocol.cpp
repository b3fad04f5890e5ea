// Tavx packet codec.
#include "tcutil/TAVXProtocol.h"

#include <algorithm>

using namespace tcutil;

namespace {
constexpr int kHeaderSize = 12;
constexpr int kMinReply = 12;  // eleven bytes or fewer cannot hold a reply header
constexpr BYTE kReplyFlag = 0x80;
constexpr BYTE kErrorTextFlag = 0x04;  // bit 26 of the word
constexpr int kStatusAckNoData = 6;
constexpr int kStatusData = 8;
constexpr int kStatusVendorFirst = 128;  // statuses from here on count as 18
constexpr int kStatusErrorString = 18;
}  // namespace

void C_TAVXHeader::Set(int replyFlag, int sequence, int status, int opcode)
{
    // Sequence 0x12 and opcode 0x0345 without the flag give 0x00120345. The masks keep an
    // oversized value from spilling into the neighbouring fields.
    m_word = (replyFlag ? 0x80000000u : 0u) | ((static_cast<std::uint32_t>(sequence) & 0xFF) << 16) |
             (static_cast<std::uint32_t>(opcode) & 0xFFFF);
    // The cast to 16 bits keeps the low four bits of the status, at the top of the word: 6 becomes
    // 0x6000.
    m_status = static_cast<std::uint16_t>(status << 12);
}

void C_TAVXHeader::Write(BYTE* out) const
{
    PutBe32(out, m_word);
    PutBe16(out + 4, m_status);
}

// Where the Tavx texts differ from the R9V ones, and the statuses R9V has not.
constexpr tcutil::StatusText kTavxStatusTexts[] = {
    {1, "INADEQUATE SECURITY LEVEL FOR COMMAND/PARAMETER"},
    {11, "TAVX INTERNAL TASK ERROR"},
    {13, "CMD/PARAMETER NOT SUPPORTED FOR CURRENT SUB-MODE"},
    {14, "LENGTH SPECIFIED IN COMMAND HEADER GREATER THAN RECEIVED BY TRANSPORT LAYER"},
    {15, "UNRECOVERABLE ERROR; PHONE STATE HAS BEEN LOST. PHONE IS BEING POWERED DOWN"},
    {17, "QLR OPEN MUX CHANNEL FAILED"},
    {18, "TCMD error string is returned"},
};

CString C_TAVXHeader::GetErrorText(int status) const
{
    // The Tavx table is searched first because some statuses have a different text there. A status
    // it lacks falls back to the R9V text.
    const char* own = tcutil::FindStatusText(kTavxStatusTexts, status);
    return own ? CString(own) : C_R9VHeader::GetErrorText(status);
}

C_TCIStatus C_TAVX_Protocol::Encode(int, int, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                                    int* outLength)
{
    return TCIGuarded(
        [&] {
            // The sequence is kept for Decode, which matches the reply against it. The 8-bit
            // counter wraps from 255 to 0, like the one-byte field on the wire, and advances even
            // when the payload does not fit.
            m_sequence = m_counter++;
            // The payload goes in behind the space for the header and its fit is checked first, so
            // the header is written after the capacity is known to suffice.
            if (!PutPayload(data, length, kHeaderSize, out, capacity, outLength))
                return C_TCIStatus(TCI_ENCODE_BUFFER, tcitext::kPayloadExceeded);
            m_header.Set(0, m_sequence, 0, opcode);
            m_header.Write(out);
            out[6] = out[7] = 0;
            PutBe32(out + 8, static_cast<std::uint32_t>(length));
            return C_TCIStatus();
        },
        TCI_BAD_PACKET, tcitext::kBadPacketHeader);
}

C_TCIStatus C_TAVX_Protocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded(
        [&] {
            const int n = reply.GetSize();
            // Checked before taking the address of the first byte and before reading the length
            // field, which ends at byte 11. It also keeps n - kHeaderSize from going negative
            // below.
            if (n < kMinReply) return C_TCIStatus(TCI_BAD_PACKET, tcitext::kBadPacketReceived);
            const BYTE* b = &reply[0];
            // A packet without the reply flag is no error: the result is success and nothing is
            // added to out.
            if (!(b[0] & kReplyFlag)) return C_TCIStatus();
            // A reply to another sequence number is reported as a bare acknowledgement, without
            // its payload, so it is not taken for the answer to the last encoded command.
            if (b[1] != m_sequence) {
                out.Add(tcikind::kAck);
                return C_TCIStatus();
            }
            int status = b[5];
            // Statuses 6, 8 and 128 upwards go on to the payload. Another one, such as 5, ends
            // here as TCI_PHONE_STATUS_BASE + 5 and leaves out empty.
            if (status != kStatusAckNoData && status != kStatusData && status < kStatusVendorFirst)
                return C_TCIStatus(TCI_PHONE_STATUS_BASE + status, m_header.GetErrorText(status));
            m_payloadLength = GetBe32(b + 8);
            // Folded after the test above, so 130 passes it and then counts as 18 when the error
            // text is looked up.
            if (status >= kStatusVendorFirst) status = kStatusErrorString;
            C_TCIStatus result;
            // The phone sent an error text as its data: an error status that still carries the reply.
            if (b[0] & kErrorTextFlag)
                result = C_TCIStatus(TCI_PHONE_STATUS_BASE + status, m_header.GetErrorText(status));
            out.Add(tcikind::kRespAck);
            // The smaller of the announced and received lengths is used: a 20-byte reply that
            // announces 100 yields 8 payload bytes.
            out.AddHexTexts(b + kHeaderSize, std::min<std::uint32_t>(m_payloadLength, n - kHeaderSize));
            return result;
        },
        TCI_BAD_PACKET, tcitext::kBadPacketHeader);
}
