// Fault plan of one simulated interface.
#include "platform/simphone/SimBehaviour.h"

#include "platform/simphone/SimBytes.h"

namespace platform::device::sim {

// Turns scenario texts into actions and picks one for each call of an operation. Configure passes
// each value through Parse and stores the result with Set; Next counts the call and looks up its
// rule. Rules are keyed by operation and call number, and m_lock guards both them and the
// counters. A text that does not parse leaves *out unchanged.
bool SimAction::Parse(const std::string& text, SimAction* out)
{
    DWORD v = 0;
    if (text == "answer") {
        *out = Answer();
    } else if (text == "hang") {
        *out = Never();
    } else if (text == "throw") {
        *out = Throw();
    } else if (text.rfind("late:", 0) == 0 && ParseNumber(text.substr(5), &v)) {
        *out = Late(v);
    } else if (text.rfind("fail:", 0) == 0) {
        const std::string rest = text.substr(5);
        const std::size_t colon = rest.find(':');
        DWORD after = 0;
        // Without a second colon, substr takes the whole rest. "fail:5:200" is error 5 after 200
        // ms; "fail:5:" is refused because its delay is empty.
        if (!ParseNumber(rest.substr(0, colon), &v) ||
            (colon != std::string::npos && !ParseNumber(rest.substr(colon + 1), &after)))
            return false;
        *out = Fail(v, after);
    } else {
        return false;
    }
    return true;
}

void SimBehaviour::Set(const std::string& op, unsigned nth, SimAction action)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rules[{op, nth}] = action;
}

void SimBehaviour::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rules.clear();
    // The counters restart too, so the next call of an operation is number 1 again.
    m_calls.clear();
}

SimAction SimBehaviour::Next(const std::string& op)
{
    std::lock_guard<std::mutex> g(m_lock);
    const unsigned n = ++m_calls[op];
    auto it = m_rules.find({op, n});
    // An exact call number wins over the general rule: with "read=late:50" and "read.2=hang",
    // calls 1 and 3 are late and call 2 hangs.
    if (it == m_rules.end()) it = m_rules.find({op, 0});
    return it == m_rules.end() ? SimAction::Answer() : it->second;
}

unsigned SimBehaviour::Calls(const std::string& op) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

void SimBehaviour::Configure(const SimEndpointConfig& config, const char* const* ops)
{
    for (const auto& [key, value] : config.settings) {
        for (const char* const* op = ops; *op; ++op) {
            const std::string name = *op;
            DWORD nth = 0;
            const bool every = key == name;
            // Call number 0 is refused here because that slot holds the rule for every call.
            const bool one = key.size() > name.size() + 1 && key.compare(0, name.size() + 1, name + ".") == 0 &&
                             ParseNumber(key.substr(name.size() + 1), &nth) && nth > 0;
            SimAction action;
            // A value that does not parse is skipped silently, and no rule is set for it.
            if ((every || one) && SimAction::Parse(value, &action)) Set(name, every ? 0 : nth, action);
        }
    }
}

}  // namespace platform::device::sim
