// A phone interface that takes configuration-switch requests: a USB setup packet (the vendor request
// and the modem filter's), the imaging driver's and the switch parent's requests, SCSI pass-through,
// and the private request of one phone model's own host controller. Keeps what it was sent.
#pragma once

#include "platform/simphone/SimBehaviour.h"
#include "platform/simphone/SimBytes.h"
#include "platform/simphone/SimCompleter.h"
#include "platform/simphone/SimSwitchPlan.h"

#include <mutex>
#include <vector>

namespace platform::device::sim {

class SimSwitchEndpoint : public ISimInterfaceEndpoint {
public:
    static constexpr DWORD kIoctlVendorRequest = 0x80002014;
    static constexpr DWORD kIoctlImaging = 0x80002024;
    static constexpr DWORD kIoctlSwitchParent = 0x80002028;
    static constexpr DWORD kIoctlScsiPassThrough = 0x4D004;
    static constexpr DWORD kIoctlModemFilter = 0x90000004;
    static constexpr DWORD kIoctlHostController = 0x222000;
    // The host controller's block that starts the switch (its first 32-bit word).
    static constexpr DWORD kHostControllerSwitch = 128;

    struct Received {
        DWORD code;
        Bytes input;
    };

    // Scenario keys: the switch plan's (SimSwitchPlan) and the fault plan of operation "switch".
    explicit SimSwitchEndpoint(const SimEndpointConfig& config = {});
    ~SimSwitchEndpoint() override;

    void Submit(const SimRequest& request, SimCompletion done) override;
    void Cancel() override;

    std::vector<Received> Requests() const;
    const SimSwitchPlan& Plan() const { return m_plan; }
    SimBehaviour& Behaviour() { return m_behaviour; }

private:
    // Reads the target out of a well-formed request; the output the caller gets back.
    static DWORD Parse(const SimRequest& request, unsigned& target, bool& switches, Bytes& output);

    SimSwitchPlan m_plan;
    SimBehaviour m_behaviour;
    mutable std::mutex m_lock;
    std::vector<Received> m_requests;
    SimCompleter m_completer;
};

}  // namespace platform::device::sim
