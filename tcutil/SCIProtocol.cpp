// SCI, CDMA SCI and R9V-in-SCI codecs.
#include "tcutil/SCIProtocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace tcutil;

namespace {
constexpr BYTE kStart = 0xAA;
constexpr BYTE kTypeCommand = 0xB0;
constexpr BYTE kTypeAck = 0xB0;
constexpr BYTE kTypeStatus = 0xB1;
constexpr BYTE kTypeData = 0xB2;
constexpr BYTE kTypeCdmaF0 = 0xF0;
constexpr BYTE kTypeCdmaFE = 0xFE;
constexpr int kFrameOverhead = 8;  // start, type, message type, length, checksum
constexpr int kPayloadOffset = 6;
constexpr int kMinSciReply = 6;
constexpr int kScratchSize = 5000;

C_TCIStatus BadPacket()
{
    return C_TCIStatus(TCI_BAD_PACKET, tcitext::kBadPacketReceived);
}

// The payload texts of a frame, cut at the last byte that arrived.
void AddPayload(const BYTE* b, int size, int length, C_TCIStringArray& out)
{
    out.Add(tcikind::kRespAck);
    out.AddHexTexts(b + kPayloadOffset, static_cast<std::size_t>(std::clamp(size - kPayloadOffset, 0, length)));
}
}  // namespace

std::uint16_t C_SCIProtocol::MessageType(int kind, int technology)
{
    if (kind == 0) return 0x0003;
    if (kind == 2) return 0x1300;
    if (technology == 0) return 0x3000;
    if (technology == 3) return 0x0002;
    return 0x1100;
}

void C_SCIProtocol::Remember(const BYTE* frame, int size)
{
    if (size < kPayloadOffset) return;
    std::memcpy(m_type, frame + 2, 2);
    std::memcpy(m_length, frame + 4, 2);
    m_payloadLength = GetBe16(frame + 4);
    if (size >= kPayloadOffset + m_payloadLength + 2)
        std::memcpy(m_checksum, frame + kPayloadOffset + m_payloadLength, 2);
}

C_TCIStatus C_SCIProtocol::Encode(int technology, int kind, int, const BYTE* data, int length, BYTE* out, int capacity,
                                  int* outLength)
{
    return TCIGuarded(
        [&] {
            if (!out || capacity <= 0 || !outLength || !ValidSupportData(data, length) ||
                capacity - kFrameOverhead < length || length > 0xFFFF)
                return C_TCIStatus(TCI_ENCODE_BUFFER, tcitext::kPayloadExceeded);
            m_messageType = MessageType(kind, technology);
            out[0] = kStart;
            out[1] = kTypeCommand;
            PutBe16(out + 2, m_messageType);
            PutBe16(out + 4, static_cast<std::uint32_t>(length));
            if (length) std::memcpy(out + kPayloadOffset, data, static_cast<size_t>(length));
            std::uint32_t sum = 0;
            for (int i = 2; i < kPayloadOffset + length; ++i) sum += out[i];
            PutBe16(out + kPayloadOffset + length, sum & 0xFFFF);
            *outLength = length + kFrameOverhead;
            Remember(out, *outLength);
            return C_TCIStatus();
        },
        TCI_ENCODE_EXCEPTION, tcitext::kEncodeException);
}

C_TCIStatus C_SCIProtocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded([&] {
        const int n = reply.GetSize();
        if (n < kMinSciReply) return BadPacket();
        const BYTE* b = &reply[0];
        Remember(b, n);
        switch (b[1]) {
            case kTypeAck:
                out.Add(tcikind::kTwbAck);
                return C_TCIStatus();
            case kTypeStatus: {
                m_messageType = GetBe16(b + 2);
                if (m_messageType == 0) {
                    out.Add(tcikind::kAck);
                    return C_TCIStatus();
                }
                return C_TCIStatus(m_messageType, GetErrorText(m_messageType));
            }
            case kTypeData: {
                const int length = GetBe16(b + 4);
                if (n < length + kPayloadOffset) return BadPacket();
                AddPayload(b, n, length, out);
                return C_TCIStatus();
            }
            default:
                return C_TCIStatus();
        }
    });
}

constexpr tcutil::StatusText kSciErrorTexts[] = {
    {2, "CHECKSUM ERROR"},        {3, "BYTE RECEIVED TIMEOUT ERROR"}, {4, "COMMUNICATION RECEIVE ERROR"},
    {8, "FRAMING TIMEOUT ERROR"}, {9, "NOISE ON LINE ERROR"},         {10, "OVERRUN ERROR"},
};

CString C_SCIProtocol::GetErrorText(int code)
{
    return tcutil::StatusTextOf(kSciErrorTexts, code);
}

C_TCIStatus C_CDMA_SCIProtocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded([&] {
        const int n = reply.GetSize();
        if (n < kMinSciReply) return BadPacket();
        const BYTE* b = &reply[0];
        Remember(b, n);
        m_replyLength = GetBe16(b + 4);
        switch (b[1]) {
            case kTypeAck:
                out.Add(tcikind::kTwbAck);
                return C_TCIStatus();
            case kTypeStatus:
                m_errorCode = GetBe16(b + 2);
                if (m_errorCode != 0) return C_TCIStatus(m_errorCode, GetErrorText(m_errorCode));
                if (m_replyLength == 0)
                    out.Add(tcikind::kAck);
                else
                    AddPayload(b, n, m_replyLength, out);
                return C_TCIStatus();
            case kTypeData:
                AddPayload(b, n, m_replyLength, out);
                return C_TCIStatus();
            case kTypeCdmaF0:
            case kTypeCdmaFE:
                return C_TCIStatus();
            default:
                return C_TCIStatus(TCI_ILLEGAL_MESSAGE_TYPE, "ILLEGAL MESSAGE TYPE");
        }
    });
}

constexpr tcutil::StatusText kCdmaSciErrorTexts[] = {
    {1, "COMMAND CODE NOT SUPPORTED"}, {2, "CHECKSUM MISMATCH"},    {3, "REQUESTED BAUD NOT SUPPORTED"},
    {4, "COMM ERROR DURING RECEIVE"},  {256, "ERROR IN EQTK DATA"},
};

CString C_CDMA_SCIProtocol::GetErrorText(int code)
{
    return tcutil::StatusTextOf(kCdmaSciErrorTexts, code);
}

C_TCIStatus C_R9V_SCIProtocol::Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out,
                                      int capacity, int* outLength)
{
    return TCIGuarded(
        [&] {
            if (!out || capacity <= 0 || !outLength) return C_TCIStatus(TCI_ENCODE_BUFFER, "Buffer is null.");
            std::vector<BYTE> scratch(kScratchSize);
            int packetLength = 0;
            C_TCIStatus s =
                m_r9v.Encode(technology, kind, opcode, data, length, scratch.data(), kScratchSize, &packetLength);
            if (!s.Succeeded()) return s;
            return m_sci.Encode(technology, kind, opcode, scratch.data(), packetLength, out, capacity, outLength);
        },
        TCI_ENCODE_EXCEPTION, tcitext::kEncodeException);
}

C_TCIStatus C_R9V_SCIProtocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded([&] {
        C_TCIStringArray frame;
        C_TCIStatus s = m_sci.Decode(reply, frame);
        if (!s.Succeeded()) return s;
        if (frame.IsEmpty() || frame[0] != tcikind::kRespAck) {
            out = frame;
            return C_TCIStatus();
        }
        C_TCIStringArray packetTexts;
        for (int i = 1; i < frame.GetSize(); ++i) packetTexts.Add(frame[i]);
        CByteArray packet;
        HexTextsToBytes(packetTexts, packet);
        return m_r9v.Decode(packet, out);
    });
}
