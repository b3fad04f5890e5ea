// What a simulated phone answers to test commands: a small script table read from the scenario
// (keys "tc.<opcode hex>[.<data prefix hex>]" and "tc.*[...]" for any opcode, values "<hex>" data,
// "ack", "error:<n>", "errortext:<hex>", "oversize:<n>", "silent", "late:<ms>:<answer>") and the
// phone's elements ("tc.element.<id>=<hex>", read by RDELEM).
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"
#include "platform/simphone/SimBytes.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device::sim {

struct SimTcAnswer {
    enum class Kind { Data, Ack, Error, ErrorText, Silent };
    Kind kind = Kind::Data;
    Bytes data;      // Data, ErrorText
    int status = 0;  // Error: the family's own status or error code
    DWORD delayMs = 0;

    // One of the value forms above; false for anything else.
    static bool Parse(const std::string& text, SimTcAnswer* out);
};

// One command as the phone received it; opcode -1 for frames that carry none (SCI).
struct SimTcCommand {
    int opcode = -1;
    Bytes data;
};

class SimTcScript {
public:
    // The opcode of the element read ("RDELEM"): its 8 data bytes are id, record, offset, length.
    static constexpr int kElementRead = 0x020;

    explicit SimTcScript(const SimEndpointConfig& config = {});
    // Adds or replaces an entry ("tc." key without its prefix); false when the value does not parse.
    bool Set(const std::string& key, const std::string& value);
    void SetElement(int id, const Bytes& bytes);
    // The entry with the longest matching data prefix for the opcode, then for any opcode; element
    // reads of a known element; else an error with the family's status for an unknown command.
    SimTcAnswer Answer(const SimTcCommand& command, int unknownStatus) const;
    // Every command received, in order.
    std::vector<SimTcCommand> Received() const;

private:
    struct Entry {
        int opcode;  // -1: any
        Bytes prefix;
        SimTcAnswer answer;
    };
    bool ElementRead(const SimTcCommand& command, SimTcAnswer* out) const;

    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::map<int, Bytes> m_elements;
    mutable std::vector<SimTcCommand> m_received;
};

}  // namespace platform::device::sim
