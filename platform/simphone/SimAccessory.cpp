// The accessory protocol of a simulated phone's modem.
#include "platform/simphone/SimAccessory.h"

#include "platform/simphone/SimBytes.h"

namespace platform::device::sim {

namespace {

// Plays the phone's side of a four-packet handshake as a state machine fed one byte at a time.
// Take gathers bytes in m_packet until the length byte says the packet is whole; Answer then
// checks it against the packet m_step expects and appends the reply. Bytes are taken only in the
// Handshake state, so HostSpoke must run before the first byte is offered.
constexpr std::size_t kHeader = 4;

std::string PhonePacket(BYTE messageId)
{
    // The length byte is 0 because the message id is the whole payload.
    return std::string{'\x00', '\xFF', '\x00', '\x00', static_cast<char>(messageId)};
}

bool IsPrintable(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

}  // namespace

SimAccessory::SimAccessory(const SimEndpointConfig& config)
    : m_identity(config.Get("accessory.id")), m_tailMs(ParseNumberOr(config.Get("accessory.tail_ms"), 500))
{
    if (config.Get("accessory") == "1") m_state = State::Announcing;
}

std::string SimAccessory::Hello() const
{
    return IsAnnouncing() ? PhonePacket(1) : std::string();
}

void SimAccessory::HostSpoke()
{
    if (m_state == State::Announcing) m_state = State::Handshake;
}

bool SimAccessory::Take(char byte, bool atLineStart, std::vector<SimReplyPiece>& replies)
{
    if (m_state != State::Handshake) return false;
    // Only a flag byte at a line start opens a packet; once one is open, every byte belongs to it,
    // line ends included.
    if (m_packet.empty() && !(atLineStart && (byte == '\x00' || byte == '\x10'))) return false;
    m_packet += byte;
    // With 1 in the length byte the packet is complete at 4 + 1 + 1 = 6 bytes. The first test
    // keeps m_packet[3] in range, and a complete packet has at least one payload byte, which
    // Answer relies on.
    if (m_packet.size() > kHeader && m_packet.size() == kHeader + 1 + static_cast<unsigned char>(m_packet[3])) {
        Answer(replies);
        m_packet.clear();
    }
    return true;
}

// Each host packet in turn; a packet out of order or malformed gets no answer, as a real phone
// ignores what it does not expect.
void SimAccessory::Answer(std::vector<SimReplyPiece>& replies)
{
    const std::string payload = m_packet.substr(kHeader);
    const std::string identity = payload.substr(1);
    switch (m_step) {
        case 0:
            if (payload != std::string("\x05\xFF", 2)) return;
            replies.push_back({0, PhonePacket(6)});
            break;
        case 1:
            if (payload[0] != '\x06' || identity.size() != kIdentityLength || !IsPrintable(identity) ||
                (!m_identity.empty() && identity != m_identity))
                return;
            replies.push_back({0, PhonePacket(3)});
            break;
        case 2:
            if (payload != std::string("\x03\xFF\x01\x05\x17\x30", 6)) return;
            replies.push_back({0, PhonePacket(2)});
            break;
        case 3:
            if (m_packet[1] != '\x30' || payload != std::string("\x05\x30", 2)) return;
            replies.push_back({0, PhonePacket(4)});
            replies.push_back({m_tailMs, PhonePacket(7)});
            replies.push_back({m_tailMs, PhonePacket(8)});
            m_state = State::Done;
            break;
        default:
            return;
    }
    // A refused packet returns before this, so the same step still waits for its packet.
    ++m_step;
}

}  // namespace platform::device::sim
