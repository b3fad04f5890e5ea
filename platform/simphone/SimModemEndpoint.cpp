// A phone's modem port as a simulated interface.
#include "platform/simphone/SimModemEndpoint.h"

#include "platform/simphone/SimBytes.h"

#include <algorithm>

namespace platform::device::sim {

const char* const SimModemEndpoint::kOps[] = {"read", "write", nullptr};

SimModemEndpoint::SimModemEndpoint(const SimEndpointConfig& config)
    : m_modem(config), m_readTimeoutMs(ParseNumberOr(config.Get("readtimeout"), 0))
{
    m_behaviour.Configure(config, kOps);
}

SimModemEndpoint::~SimModemEndpoint() { Cancel(); }

void SimModemEndpoint::Submit(const SimRequest& request, SimCompletion done)
{
    // Serial-port control codes are not part of the simulated tree.
    if (request.kind == SimRequest::Kind::Ioctl) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    const bool isWrite = request.kind == SimRequest::Kind::Write;
    SimAction action = m_behaviour.Next(isWrite ? "write" : "read");
    if (!action.ReachesPhone()) {
        m_completer.Finish(action, std::move(done), ERROR_SUCCESS, {});
        return;
    }
    Bytes output;
    if (isWrite) {
        const std::string reply = m_modem.Feed(request.input.data(), request.input.size());
        std::lock_guard<std::mutex> g(m_lock);
        m_replies.insert(m_replies.end(), reply.begin(), reply.end());
    } else {
        std::lock_guard<std::mutex> g(m_lock);
        const std::size_t n = std::min<std::size_t>(request.outputCapacity, m_replies.size());
        output.assign(m_replies.begin(), m_replies.begin() + n);
        m_replies.erase(m_replies.begin(), m_replies.begin() + n);
        if (n == 0 && m_readTimeoutMs != 0 && action.kind == SimAction::Kind::Answer)
            action = SimAction::Late(m_readTimeoutMs);
    }
    m_completer.Finish(action, std::move(done), ERROR_SUCCESS, std::move(output));
}

void SimModemEndpoint::Cancel() { m_completer.CancelAll(); }

}  // namespace platform::device::sim
