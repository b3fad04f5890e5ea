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
    DWORD code = 0;            // I/O control code (Ioctl only)
    std::vector<BYTE> input;   // input buffer (Ioctl) or the data written (Write)
    DWORD outputCapacity = 0;  // bytes the caller can take back (Ioctl, Read)
    std::string pipe;          // what the opened path names after the link ("BulkRead"); empty for the link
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

// What an interface's behaviour may ask of the simulated tree it sits in.
class ISimDeviceHost {
public:
    // Returns at once; on a thread of the tree's own, after leaveMs, unplugs `device` (when it is
    // plugged) and, returnMs later, plugs `next` at the port it left (next empty: nothing comes
    // back). A phone switching its configuration leaves the bus and comes back as another device.
    virtual void ScheduleSwitch(const std::string& device, const std::string& next, DWORD leaveMs, DWORD returnMs) = 0;

protected:
    ~ISimDeviceHost() = default;
};

// Settings of one interface as the scenario gives them (key=value pairs of its line).
struct SimEndpointConfig {
    std::string kind;  // which phone behaviour answers, e.g. "driver", "bootrom"
    std::vector<std::pair<std::string, std::string>> settings;
    // Filled by the tree when it makes the endpoint: the tree itself and the scenario name of the
    // device (or controller) whose interface this is.
    ISimDeviceHost* host = nullptr;
    std::string device;
    std::string Get(const std::string& key, const std::string& fallback = std::string()) const
    {
        for (const auto& [k, v] : settings)
            if (k == key) return v;
        return fallback;
    }
};

using SimEndpointFactory = std::function<std::unique_ptr<ISimInterfaceEndpoint>(const SimEndpointConfig&)>;

// Phone behaviours register their kinds here (platform/simphone does it for its own kinds);
// the scenario loader creates one endpoint per simulated interface that names a kind.
void RegisterSimEndpointFactory(const std::string& kind, SimEndpointFactory factory);
std::unique_ptr<ISimInterfaceEndpoint> CreateSimEndpoint(const SimEndpointConfig& config);

}  // namespace platform::device::sim
