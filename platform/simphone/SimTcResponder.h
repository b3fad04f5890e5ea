// The simulated phone's side of each test-command packet family: reads a command as the phone
// receives it and builds the reply bytes the phone sends back. Written from the wire formats alone,
// sharing no code with the library's codecs, so a fault in one is not mirrored by the other.
#pragma once

#include "platform/simphone/SimTcScript.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::device::sim {

class SimTcResponder {
public:
    virtual ~SimTcResponder() = default;
    // "r9v", "tavx", "sci", "cdma", "r9vsci", "etm"; none for another name.
    static std::unique_ptr<SimTcResponder> Create(const std::string& family);

    // The command in a received packet; false for bytes that are no command of the family.
    virtual bool Parse(const Bytes& packet, SimTcCommand* out) = 0;
    // The frames the phone sends for the last command parsed, in order (none when silent).
    virtual std::vector<Bytes> Reply(const SimTcAnswer& answer) const = 0;
    // The status the phone answers an unknown command with.
    virtual int UnknownStatus() const = 0;
    // Serial families: frames travel as the phone writes them, not through vendor requests.
    virtual bool Serial() const { return false; }
};

// Shared by the families.
void PutBe16(Bytes* out, std::size_t v);
void PutBe32(Bytes* out, std::size_t v);

}  // namespace platform::device::sim
