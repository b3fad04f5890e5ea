// A phone's DIAG service as a byte stream: takes request frames, gives back reply frames as a small
// script says. No I/O of its own and no lock: its owner (SimModem) feeds it under its own lock.
//
// Frames are HDLC-like: the bytes, their CRC-16/X-25 (low byte first) and the flag 0x7E, with 0x7E
// and 0x7D sent as 0x7D and the byte XOR 0x20. A request is answered when its flag arrives:
// - a frame whose CRC is wrong gets the bad-command reply (0x13 and the frame's bytes);
// - a scripted request gets its script's answer (see SetScript);
// - Status (0x0C) gets a status reply; Nonvolatile Item Read (0x26, item number little-endian) gets
//   0x26, the item, its 128 data bytes (the configured value, zero-padded) and a 16-bit status:
//   0 for a configured item, 5 (inactive) for any other;
// - anything else gets the bad-command reply.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/simdevice/SimInterfaceEndpoint.h"
#include "platform/simphone/SimBytes.h"

namespace platform::device::sim {

// Bytes to send once delayMs have passed since the piece before (or since the request).
struct SimReplyPiece {
    DWORD delayMs = 0;
    std::string bytes;
};

class SimDiag {
public:
    static constexpr std::size_t kNvItemBytes = 128;
    static constexpr std::size_t kMaxFrame = 65536;  // longer requests lose their excess bytes

    // Scenario keys: "diag" = "on" (speaks DIAG from the start) or "qcdmg" (once AT$QCDMG was
    // answered), otherwise no DIAG at all; "diag.<hex>" = a script (SetScript) for the requests whose
    // bytes begin with <hex>; "nv.<item>" = the hex value of a nonvolatile item (decimal number).
    explicit SimDiag(const SimEndpointConfig& config = {});

    bool IsActive() const { return m_active; }
    bool ActivatesOnQcdmg() const { return m_onQcdmg; }
    void Activate() { m_active = true; }

    std::vector<SimReplyPiece> Feed(const void* bytes, std::size_t count);

    // A script is comma-separated words; the first says what the reply holds:
    //   reply:<hex>   the request's header (its first byte, or 4 bytes after 0x4B) and <hex>
    //   body:<hex>    exactly <hex>
    //   reject:<hex>  that refusal byte (0x13, 0x14, 0x15, 0x18, 0x42) and the request's bytes
    //   silent        no reply at all
    // and the rest how it travels: badcrc (one CRC byte flipped), noflag (no closing 0x7E),
    // split:<n> (pieces of n bytes), pause:<ms> between pieces (default 200), delay:<ms> before the
    // first. False (nothing changed) for a script that does not parse.
    bool SetScript(const std::string& prefixHex, const std::string& script);
    void SetNvItem(WORD item, const Bytes& value);

    std::size_t FramesAnswered() const { return m_answered; }

    // CRC-16/X-25 worked bit by bit (the library under test uses a table).
    static WORD Crc(const Bytes& bytes);

private:
    struct Script {
        enum class Kind { Reply, Body, Reject, Silent } kind = Kind::Reply;
        Bytes bytes;
        bool badCrc = false;
        bool noFlag = false;
        std::size_t split = 0;
        DWORD pauseMs = 200;
        DWORD delayMs = 0;
    };
    static bool ParseScript(const std::string& text, Script* out);

    // The reply to one request's bytes (CRC removed); none for silence.
    std::vector<SimReplyPiece> Answer(const Bytes& request) const;
    const Script* FindScript(const Bytes& request) const;
    Bytes DefaultBody(const Bytes& request) const;
    static std::vector<SimReplyPiece> Frame(Bytes body, const Script& how);

    bool m_active = false;
    bool m_onQcdmg = false;
    std::map<Bytes, Script> m_scripts;
    std::map<WORD, Bytes> m_nvItems;
    Bytes m_frame;
    std::size_t m_answered = 0;
};

}  // namespace platform::device::sim
