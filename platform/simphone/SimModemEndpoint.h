// A phone's modem port as a simulated interface: WriteFile feeds the modem, ReadFile takes its
// reply; a read with nothing to take returns no bytes after the port's read time-out, as a COM
// port does.
#pragma once

#include "platform/simphone/SimBehaviour.h"
#include "platform/simphone/SimCompleter.h"
#include "platform/simphone/SimModem.h"

#include <deque>

namespace platform::device::sim {

class SimModemEndpoint : public ISimInterfaceEndpoint {
public:
    // Fault-plan operations: "read", "write".
    static const char* const kOps[];

    // Scenario keys: the modem's (SimModem), "readtimeout" (ms, default 0) and the fault plan.
    explicit SimModemEndpoint(const SimEndpointConfig& config = {});
    ~SimModemEndpoint() override;

    void Submit(const SimRequest& request, SimCompletion done) override;
    void Cancel() override;

    SimModem& Modem() { return m_modem; }
    SimBehaviour& Behaviour() { return m_behaviour; }

private:
    SimModem m_modem;
    SimBehaviour m_behaviour;
    DWORD m_readTimeoutMs = 0;
    std::mutex m_lock;
    std::deque<BYTE> m_replies;
    SimCompleter m_completer;
};

}  // namespace platform::device::sim
