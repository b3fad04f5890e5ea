// What a simulated device interface answers when a program opens it and does I/O on it.
// The simulated backend owns the handle and OVERLAPPED semantics; an endpoint only answers requests.
// Phone behaviour (the maker's driver controls, boot ROM, ...) implements this in platform/simphone.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::device::sim {

struct SimRequest {
    enum class Kind { Ioctl, Read, Write };
    Kind kind = Kind::Ioctl;
    DWORD code = 0;              // I/O control code (Ioctl only)
    std::vector<BYTE> input;     // input buffer (Ioctl) or the data written (Write)
    DWORD outputCapacity = 0;    // bytes the caller can take back (Ioctl, Read)
};

// error is a Win32 error (ERROR_SUCCESS on success); output holds at most outputCapacity bytes.
using SimCompletion = std::function<void(DWORD error, std::vector<BYTE> output)>;

class ISimInterfaceEndpoint {
public:
    virtual ~ISimInterfaceEndpoint() = default;

    // Answers one request by calling done exactly once, either before returning or later from any
    // thread, or never, for a request that hangs until Cancel. Must not block.
    virtual void Submit(const SimRequest& request, SimCompletion done) = 0;

    // CancelIo: every request not yet answered completes with ERROR_OPERATION_ABORTED.
    virtual void Cancel() = 0;
};

// Settings of one interface as the scenario gives them (key=value pairs of its line).
struct SimEndpointConfig {
    std::string kind;  // which phone behaviour answers, e.g. "driver", "bootrom"
    std::vector<std::pair<std::string, std::string>> settings;
    std::string Get(const std::string& key, const std::string& fallback = std::string()) const
    {
        for (const auto& [k, v] : settings)
            if (k == key)
                return v;
        return fallback;
    }
};

using SimEndpointFactory = std::function<std::unique_ptr<ISimInterfaceEndpoint>(const SimEndpointConfig&)>;

// Phone behaviours register their kinds here (platform/simphone does it for its own kinds);
// the scenario loader creates one endpoint per simulated interface that names a kind.
void RegisterSimEndpointFactory(const std::string& kind, SimEndpointFactory factory);
std::unique_ptr<ISimInterfaceEndpoint> CreateSimEndpoint(const SimEndpointConfig& config);

}  // namespace platform::device::sim
