// The switch plan of a simulated phone interface.
#include "platform/simphone/SimSwitchPlan.h"

#include "platform/simphone/SimBytes.h"

namespace platform::device::sim {

// Maps target numbers to the device that comes back and schedules the change with the host. The
// map is filled here and not changed later, so Request reads it without m_lock, which guards the
// request log. Keys whose suffix is not a number are skipped.
SimSwitchPlan::SimSwitchPlan(const SimEndpointConfig& config)
    : m_host(config.host),
      m_from(config.Get("switchfrom", config.device)),
      m_leaveMs(ParseNumberOr(config.Get("switchleave"), 50)),
      m_returnMs(ParseNumberOr(config.Get("switchreturn"), 300)),
      m_answerMs(ParseNumberOr(config.Get("switchanswer"), 0))
{
    const std::string prefix = "switch.";
    for (const auto& [key, value] : config.settings) {
        DWORD target = 0;
        if (key.compare(0, prefix.size(), prefix) == 0 && ParseNumber(key.substr(prefix.size()), &target))
            m_targets[target] = value;
    }
}

bool SimSwitchPlan::Request(unsigned target)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requested.push_back(target);
    }
    auto it = m_targets.find(target);
    if (it == m_targets.end()) return false;
    // "none" becomes an empty device name. "stay", or having no host, schedules nothing but still
    // accepts the request.
    if (it->second != "stay" && m_host)
        m_host->ScheduleSwitch(m_from, it->second == "none" ? std::string() : it->second, m_leaveMs, m_returnMs);
    return true;
}

std::vector<unsigned> SimSwitchPlan::Requested() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requested;
}

}  // namespace platform::device::sim
