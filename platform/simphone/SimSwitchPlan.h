// How a simulated phone takes a request to switch its USB configuration: which configuration comes
// back for each target (another scenario device, plugged at the port the phone left), and when.
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device::sim {

class SimSwitchPlan {
public:
    // Scenario keys of the interface that takes the request:
    //   switch.<target>=<device>  the configuration that comes back; "none": the phone leaves and
    //                             never comes back; "stay": it takes the request and stays
    //   switchfrom=<device>       the device that leaves (default: the interface's own)
    //   switchleave=<ms>          how long after the request the phone leaves (default 50: it
    //                             answers first)
    //   switchreturn=<ms>         how long it stays away (default 300)
    //   switchanswer=<ms>         how late the request is answered (default 0); with a late answer
    //                             the phone has left before the caller hears back
    // A target without an entry is refused.
    explicit SimSwitchPlan(const SimEndpointConfig& config);

    // True when the interface has any switch entry.
    bool Active() const { return !m_targets.empty(); }
    // Counts the request; true (and the switch on its way) when the target has an entry.
    bool Request(unsigned target);
    std::vector<unsigned> Requested() const;
    DWORD AnswerDelayMs() const { return m_answerMs; }

private:
    std::map<unsigned, std::string> m_targets;
    ISimDeviceHost* m_host = nullptr;
    std::string m_from;
    DWORD m_leaveMs = 50;
    DWORD m_returnMs = 300;
    DWORD m_answerMs = 0;
    mutable std::mutex m_lock;
    std::vector<unsigned> m_requested;
};

}  // namespace platform::device::sim
