// R9V packet codec.
#include "tcutil/R9VProtocol.h"

#include <mutex>
#include <random>

using namespace tcutil;

namespace {
constexpr int kHeaderSize = 8;
constexpr int kMinReply = 6;  // five bytes or fewer cannot hold a reply header
constexpr int kStatusAckNoData = 6;
constexpr int kStatusData = 8;
constexpr int kStatusNothing = 9;

std::uint16_t NextSequence()
{
    static std::mutex lock;
    static std::minstd_rand generator;
    std::lock_guard<std::mutex> g(lock);
    return static_cast<std::uint16_t>(generator());
}
}  // namespace

void C_R9VHeader::Set(int replyFlag, int sequence, int type, int opcode)
{
    m_word = (replyFlag ? 0x80000000u : 0u) | ((static_cast<std::uint32_t>(sequence) & 0xFFF) << 16) |
             ((static_cast<std::uint32_t>(type) & 0xF) << 12) | (static_cast<std::uint32_t>(opcode) & 0xFFF);
}

void C_R9VHeader::Write(BYTE* out) const
{
    PutBe32(out, m_word);
}

constexpr tcutil::StatusText kR9VStatusTexts[] = {
    {0, "INVALID DATA LENGTH FOR COMMAND"},
    {1, "INADEQUATE SEQURITY LEVEL FOR COMMAND/PARAMETER"},
    {2, "COMMAND/PARAMETER NOT SUPPORTED FOR CURRENT PROTOCOL"},
    {3, "COMMAND NOT SUPPORTED FOR CURRENT MODE"},
    {4, "UNSUPPORTED/INVALID OPCODE"},
    {5, "UNSUPPORTED/INVALID PARAMETER FOR OPCODE"},
    {7, "GENERIC FAILURE"},
    {10, "COULDN'T ALLOCATE MEMORY"},
    {11, "INTERNAL TASK ERROR"},
    {12, "TEST COMMAND TASK TIMED OUT WAITING FOR RESPONSE"},
    {13,
     "CDMA PARSE ERROR: COMMAND/DATA NOT SUPPORTED FOR CURRENT SUB-MODE:  TDMA COMMAND NOT SUPPORTED IN CURRENT CALL "
     "STACK MODE"},
    {14, "LENGTH SPECIFIED IN COMMAND HEADER GREATER THAN RECEIVED BY TRANSPORT"},
    {15, "IRRECOVERABLE ERROR; PHONE STATE HAS BEEN LOST. PHONE BEING POWERED DOWN"},
};

CString C_R9VHeader::GetErrorText(int status) const
{
    return tcutil::StatusTextOf(kR9VStatusTexts, status);
}

C_TCIStatus C_R9V_Protocol::Encode(int, int, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                                   int* outLength)
{
    return TCIGuarded(
        [&] {
            m_sequence = NextSequence();
            if (!PutPayload(data, length, kHeaderSize, out, capacity, outLength))
                return C_TCIStatus(TCI_ENCODE_BUFFER, tcitext::kPayloadExceeded);
            m_header.Set(0, m_sequence, 0, opcode);
            m_header.Write(out);
            PutBe16(out + 4, static_cast<std::uint32_t>(length));
            out[6] = out[7] = 0;
            return C_TCIStatus();
        },
        TCI_ENCODE_EXCEPTION, tcitext::kEncodeException);
}

C_TCIStatus C_R9V_Protocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded([&] {
        const int n = reply.GetSize();
        if (n < kMinReply) return C_TCIStatus(TCI_BAD_PACKET, tcitext::kBadPacketReceived);
        const BYTE* b = &reply[0];
        if (!(b[0] & 0x80)) return C_TCIStatus();
        const int sequence = ((b[0] & 0x0F) << 8) | b[1];
        if (sequence != (m_sequence & 0xFFF)) {
            // A reply to another command: acknowledged, with no bytes for this one.
            out.Add(tcikind::kAck);
            return C_TCIStatus();
        }
        const int status = b[2] >> 4;
        switch (status) {
            case kStatusAckNoData:
                out.Add(tcikind::kRespAck);
                return C_TCIStatus();
            case kStatusData:
                m_payloadLength = GetBe16(b + 4);
                if (n != m_payloadLength + kHeaderSize) return C_TCIStatus(TCI_BAD_PACKET, tcitext::kBadPacketReceived);
                out.Add(tcikind::kRespAck);
                out.AddHexTexts(b + kHeaderSize, m_payloadLength);
                return C_TCIStatus();
            case kStatusNothing:
                return C_TCIStatus();
            default:
                return C_TCIStatus(TCI_PHONE_STATUS_BASE + status, m_header.GetErrorText(status));
        }
    });
}
