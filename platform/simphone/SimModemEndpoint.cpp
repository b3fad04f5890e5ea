// A phone's modem port as a simulated interface.
#include "platform/simphone/SimModemEndpoint.h"

#include "platform/simphone/SimBytes.h"

#include <algorithm>
#include <cstdlib>

namespace platform::device::sim {

// Serves a modem port by passing reads and writes through the fault plan, while control codes go
// to the switch plan and complete inline. A write is answered at once into m_replies and later
// reads drain that queue in order, so one reply may span several reads. m_lock guards the reply
// queue and the write log.
const char* const SimModemEndpoint::kOps[] = {"read", "write", nullptr};

namespace {
constexpr DWORD kIoctlModemFilter = 0x90000004;
constexpr std::size_t kSetupPacketSize = 9;
constexpr DWORD kSetupReplySize = 5;
const char kModeCommand[] = "AT+MODE=";
}  // namespace

SimModemEndpoint::SimModemEndpoint(const SimEndpointConfig& config)
    : m_modem(config), m_plan(config), m_readTimeoutMs(ParseNumberOr(config.Get("readtimeout"), 0))
{
    m_behaviour.Configure(config, kOps);
}

SimModemEndpoint::~SimModemEndpoint()
{
    Cancel();
}

std::string SimModemEndpoint::Answer(const Bytes& written)
{
    const std::string text(written.begin(), written.end());
    const std::size_t at = text.find(kModeCommand);
    // Without a switch plan the modem answers this command as it does others. With one, the whole
    // write is answered here and the modem does not see it.
    if (!m_plan.Active() || at == std::string::npos) return m_modem.Feed(written.data(), written.size());
    // Parsing stops at the first non-digit, so "AT+MODE=8\r" gives 8; a command with no digits
    // gives 0.
    const unsigned target =
        static_cast<unsigned>(std::strtoul(text.c_str() + at + sizeof(kModeCommand) - 1, nullptr, 10));
    return m_plan.Request(target) ? "\r\nOK\r\n" : "\r\nERROR\r\n";
}

// The maker's modem filter below the port takes a switch request; other control codes are not part
// of the simulated tree.
void SimModemEndpoint::SubmitIoctl(const SimRequest& request, SimCompletion done)
{
    const Bytes& in = request.input;
    if (request.code != kIoctlModemFilter || !m_plan.Active()) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    if (in.size() != kSetupPacketSize || in[0] != 0x40 || in[1] != 0x01) {
        done(ERROR_INVALID_PARAMETER, {});
        return;
    }
    // The target is little-endian in bytes 4 and 5: 08 00 is target 8.
    const bool switched = m_plan.Request(ReadLe16(&in[4]));
    done(switched ? ERROR_SUCCESS : ERROR_GEN_FAILURE,
         switched ? Bytes(std::min(kSetupReplySize, request.outputCapacity), 0) : Bytes());
}

void SimModemEndpoint::Submit(const SimRequest& request, SimCompletion done)
{
    if (request.kind == SimRequest::Kind::Ioctl) {
        SubmitIoctl(request, std::move(done));
        return;
    }
    const bool isWrite = request.kind == SimRequest::Kind::Write;
    SimAction action = m_behaviour.Next(isWrite ? "write" : "read");
    // A write stopped by the fault plan reaches neither the modem nor the log.
    if (!action.ReachesPhone()) {
        m_completer.Finish(action, std::move(done), ERROR_SUCCESS, {});
        return;
    }
    Bytes output;
    if (isWrite) {
        const std::string reply = Answer(request.input);
        std::lock_guard<std::mutex> g(m_lock);
        m_written.push_back(request.input);
        m_replies.insert(m_replies.end(), reply.begin(), reply.end());
    } else {
        std::lock_guard<std::mutex> g(m_lock);
        const std::size_t n = std::min<std::size_t>(request.outputCapacity, m_replies.size());
        output.assign(m_replies.begin(), m_replies.begin() + n);
        m_replies.erase(m_replies.begin(), m_replies.begin() + n);
        // Only a plain answer is turned into a time-out; an action the fault plan chose keeps its
        // own timing.
        if (n == 0 && m_readTimeoutMs != 0 && action.kind == SimAction::Kind::Answer)
            action = SimAction::Late(m_readTimeoutMs);
    }
    m_completer.Finish(action, std::move(done), ERROR_SUCCESS, std::move(output));
}

void SimModemEndpoint::Cancel()
{
    m_completer.CancelAll();
}

std::vector<Bytes> SimModemEndpoint::Written() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_written;
}

}  // namespace platform::device::sim
