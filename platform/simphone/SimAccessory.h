// The accessory protocol of a phone's modem, phone side: the phone announces itself with a hello
// packet until the host first writes, then answers the host's four handshake packets and sends two
// more packets after the last one. Until the handshake is done, only the modem probe "AT" is
// answered. No I/O and no lock of its own: its owner (SimModem) feeds it under its lock.
//
// Packets are: flags (0x00 or 0x10), 0xFF (0x30 in the host's last one), 0x00, payload length - 1,
// the payload; the first payload byte of the phone's packets is its message id.
#pragma once

#include <string>
#include <vector>

#include "platform/simdevice/SimInterfaceEndpoint.h"
#include "platform/simphone/SimDiag.h"

namespace platform::device::sim {

class SimAccessory {
public:
    static constexpr std::size_t kIdentityLength = 44;

    // Scenario keys: "accessory=1" (speaks the protocol), "accessory.id=<text>" (the identification
    // the host must send; any 44 printable characters when absent), "accessory.tail_ms=<ms>" (pause
    // before each of the two packets after the handshake, default 500).
    explicit SimAccessory(const SimEndpointConfig& config);

    bool IsEnabled() const { return m_state != State::Off; }
    bool IsAnnouncing() const { return m_state == State::Announcing; }
    bool IsDone() const { return m_state == State::Off || m_state == State::Done; }
    // The announcement while the phone waits for its host; "" otherwise.
    std::string Hello() const;
    // The host wrote: the announcements stop.
    void HostSpoke();
    // True when the byte belongs to a handshake packet (at a line start, or inside one); replies to
    // a completed packet are appended.
    bool Take(char byte, bool atLineStart, std::vector<SimReplyPiece>& replies);
    // Commands the phone answers while the handshake has not finished.
    bool Answers(const std::string& upperCommand) const { return IsDone() || upperCommand == "AT"; }

private:
    enum class State { Off, Announcing, Handshake, Done };
    void Answer(std::vector<SimReplyPiece>& replies);

    State m_state = State::Off;
    std::string m_identity;
    DWORD m_tailMs = 500;
    std::string m_packet;
    int m_step = 0;
};

}  // namespace platform::device::sim
