// A phone's modem port as a simulated interface: WriteFile feeds the modem, ReadFile takes its
// reply; a read with nothing to take returns no bytes after the port's read time-out, as a COM
// port does.
#pragma once

#include "platform/simphone/SimBehaviour.h"
#include "platform/simphone/SimBytes.h"
#include "platform/simphone/SimCompleter.h"
#include "platform/simphone/SimModem.h"
#include "platform/simphone/SimSwitchPlan.h"

#include <deque>

namespace platform::device::sim {

class SimModemEndpoint : public ISimInterfaceEndpoint {
public:
    // Fault-plan operations: "read", "write".
    static const char* const kOps[];

    // Scenario keys: the modem's (SimModem), "readtimeout" (ms, default 0), the fault plan, and a
    // switch plan (SimSwitchPlan): with one, "AT+MODE=<n>" and the modem filter's switch request
    // (a USB setup packet naming the target) switch the phone, and unknown targets are refused.
    explicit SimModemEndpoint(const SimEndpointConfig& config = {});
    ~SimModemEndpoint() override;

    void Submit(const SimRequest& request, SimCompletion done) override;
    void Cancel() override;

    SimModem& Modem() { return m_modem; }
    SimBehaviour& Behaviour() { return m_behaviour; }
    const SimSwitchPlan& Plan() const { return m_plan; }
    // Every write, as the host sent it.
    std::vector<Bytes> Written() const;

private:
    // The reply to written bytes: the switch plan's for "AT+MODE=<n>", else the modem's.
    std::string Answer(const Bytes& written);
    void SubmitIoctl(const SimRequest& request, SimCompletion done);

    SimModem m_modem;
    SimSwitchPlan m_plan;
    SimBehaviour m_behaviour;
    DWORD m_readTimeoutMs = 0;
    mutable std::mutex m_lock;
    std::deque<BYTE> m_replies;
    std::vector<Bytes> m_written;
    SimCompleter m_completer;
};

}  // namespace platform::device::sim
