// Submits one request to a simulated endpoint and waits, bounded, for its completion.
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <memory>
#include <optional>
#include <vector>

namespace simtest {

using Bytes = std::vector<BYTE>;

struct Result {
    DWORD error = 0;
    Bytes output;
};

// A request in flight; its state outlives the caller, so a late completion is harmless.
class Call {
public:
    Call(platform::device::sim::ISimInterfaceEndpoint& endpoint, const platform::device::sim::SimRequest& request);
    // The completion, or nothing when it did not come within the time.
    std::optional<Result> Wait(DWORD timeoutMs) const;
    unsigned Completions() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

platform::device::sim::SimRequest Ioctl(DWORD code, Bytes input, DWORD capacity);
platform::device::sim::SimRequest ReadRequest(DWORD capacity);
platform::device::sim::SimRequest WriteRequest(const Bytes& data);
// Submits and waits up to two seconds; fails the test when no completion comes.
Result RunRequest(platform::device::sim::ISimInterfaceEndpoint& endpoint, const platform::device::sim::SimRequest& r);

Bytes Text(const char* s);
platform::device::sim::SimEndpointConfig Config(const char* kind,
                                                std::vector<std::pair<std::string, std::string>> settings);
std::string AsText(const Bytes& b);

}  // namespace simtest
