// A phone's modem as a byte stream: takes AT command bytes, gives back the reply bytes. No I/O of
// its own, so one behaviour serves a simulated interface and a real COM port (tools/simmodem).
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"
#include "platform/simphone/SimAccessory.h"
#include "platform/simphone/SimDiag.h"

#include <map>
#include <mutex>
#include <string>

namespace platform::device::sim {

class SimModem {
public:
    static constexpr std::size_t kMaxLine = 256;  // a longer command line is dropped and answered ERROR

    // Scenario keys: imei, version, model, number, flex, carrier (identity answers), "delay=<ms>" (each
    // AT reply goes out that long after its command), "silent=1" (answers nothing),
    // and "at.<COMMAND>=<text>" (one more command: text "OK" or "ERROR", else an information line
    // followed by OK), "mode.<n>=<text>" (the answer to "AT+MODE=<n>"; with any, other numbers are
    // answered ERROR); an identity or "at." answer given as "hex:<digits>" is those bytes (line
    // breaks, NULs); and SimDiag's keys: a modem that speaks DIAG (from the start, or once AT$QCDMG
    // was answered) hands every byte to its DIAG service from then on.
    explicit SimModem(const SimEndpointConfig& config = {});

    // Feeds bytes the host wrote; returns what the modem answers to the commands they complete.
    std::string Feed(const void* bytes, std::size_t count);
    // As Feed, with the pauses a DIAG script asks for between the pieces of its replies.
    std::vector<SimReplyPiece> FeedPieces(const void* bytes, std::size_t count);
    bool SetDiagScript(const std::string& prefixHex, const std::string& script);
    void SetSilent(bool silent);
    // Adds or replaces one command's answer (same texts as the "at." keys).
    void SetAnswer(const std::string& command, const std::string& text);
    std::size_t CommandsAnswered() const;
    // What the phone sends unasked now (its accessory announcement); "" for nothing.
    std::string Announcement() const;

private:
    std::string Answer(const std::string& line) const;

    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_answers;  // upper-case command -> answer text
    std::string m_line;
    bool m_overflow = false;
    bool m_silent = false;
    std::size_t m_answered = 0;
    DWORD m_delayMs = 0;
    SimDiag m_diag;
    SimAccessory m_accessory;
};

}  // namespace platform::device::sim
