// A phone interface of the maker's USB driver.
#include "platform/simphone/SimDriverEndpoint.h"

#include <algorithm>

namespace platform::device::sim {

// Plays the phone's side of the driver's I/O controls. Submit takes an action from the fault plan,
// works out the answer under m_lock and completes the request after releasing it. Bytes from the
// phone collect per channel in m_channels; a read that finds none waits in m_waitingReads until a
// later request or QueueData brings some. Code that queues bytes must therefore call
// ServeWaitingReads before unlocking, then CompleteReady afterwards.
const char* const SimDriverEndpoint::kOps[] = {"control", "write", "read", "descriptor", "tirom", nullptr};

namespace {
// Test-command vendor requests on the control channel.
constexpr BYTE kDirectionIn = 0x80;
constexpr BYTE kRequestSend = 2;
constexpr BYTE kRequestPoll = 0;
constexpr BYTE kRequestFetch = 1;
constexpr BYTE kVendorOut = 0x40;
// Has the same number as kRequestFetch; Control tells them apart by the direction bit in the first
// setup byte.
constexpr BYTE kRequestSwitch = 1;  // out of the phone's control requests: switch the configuration
constexpr DWORD kControlWriteReply = 5;

// With the prefix data. the setting data.4154=4F4B maps the bytes 41 54 to 4F 4B. Keys with
// another prefix, or with a side that is not hex, are skipped.
void LoadScript(const SimEndpointConfig& config, const char* prefix, std::map<Bytes, Bytes>* script)
{
    const std::string p = prefix;
    for (const auto& [key, value] : config.settings) {
        Bytes request, reply;
        if (key.compare(0, p.size(), p) == 0 && ParseHex(key.substr(p.size()), &request) && ParseHex(value, &reply))
            (*script)[request] = reply;
    }
}
}  // namespace

// Needs a capacity of at least kReplyHeader, or the unsigned subtraction wraps. A 20-byte payload
// with capacity 10 gives 4 zero bytes and the first 6 payload bytes.
Bytes SimDriverEndpoint::WithHeader(const Bytes& payload, DWORD capacity)
{
    const std::size_t n = std::min<std::size_t>(payload.size(), capacity - kReplyHeader);
    Bytes out(kReplyHeader + n, 0);
    std::copy(payload.begin(), payload.begin() + n, out.begin() + kReplyHeader);
    return out;
}

SimDriverEndpoint::SimDriverEndpoint(const SimEndpointConfig& config)
    : m_switch(config), m_tcResponder(SimTcResponder::Create(config.Get("tc"))), m_tcScript(config)
{
    // A USB interface descriptor in its standard order: its length 9, its type 4, then the
    // configurable fields. The class defaults to 0xFF, vendor specific.
    const BYTE d[9] = {9,
                       4,
                       static_cast<BYTE>(ParseNumberOr(config.Get("interface"), 0)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("alternate"), 0)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("endpoints"), 2)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("class"), 0xFF)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("subclass"), 0)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("protocol"), 0)),
                       static_cast<BYTE>(ParseNumberOr(config.Get("string"), 0))};
    std::copy(d, d + 9, m_descriptor);
    LoadScript(config, "data.", &m_dataScript);
    LoadScript(config, "cmd.", &m_commandScript);
    m_behaviour.Configure(config, kOps);
    if (!config.Get("tcindex").empty()) m_tcIndex = static_cast<int>(ParseNumberOr(config.Get("tcindex"), 0));
}

SimDriverEndpoint::~SimDriverEndpoint()
{
    // Waiting reads are known only to m_waitingReads, not to a completer, so without this their
    // completions would never run.
    Cancel();
}

void SimDriverEndpoint::AddDataReply(const Bytes& written, const Bytes& reply)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_dataScript[written] = reply;
}

void SimDriverEndpoint::AddCommandReply(const Bytes& packet, const Bytes& reply)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_commandScript[packet] = reply;
}

void SimDriverEndpoint::QueueData(BYTE channel, const Bytes& bytes)
{
    Ready ready;
    {
        std::lock_guard<std::mutex> g(m_lock);
        QueueLocked(channel, bytes);
        ServeWaitingReads(&ready);
    }
    // Runs after the lock is released because a completion may submit the next request, and m_lock
    // is not recursive.
    CompleteReady(ready);
}

std::vector<Bytes> SimDriverEndpoint::Written(BYTE channel) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_written.find(channel);
    return it == m_written.end() ? std::vector<Bytes>() : it->second;
}

std::vector<Bytes> SimDriverEndpoint::Commands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::vector<Bytes> SimDriverEndpoint::ControlTransfers() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_controlTransfers;
}

std::size_t SimDriverEndpoint::WaitingReads() const
{
    std::lock_guard<std::mutex> g(m_lock);
    // The completer's share covers held requests of every operation, not just reads.
    return m_waitingReads.size() + m_completer.Held();
}

// Matches the whole write: the same bytes sent in two writes do not find the entry. No match means
// an empty reply, so nothing is queued.
Bytes SimDriverEndpoint::AnswerData(BYTE, const Bytes& written)
{
    auto it = m_dataScript.find(written);
    return it == m_dataScript.end() ? Bytes() : it->second;
}

void SimDriverEndpoint::QueueLocked(BYTE channel, const Bytes& bytes)
{
    if (!bytes.empty()) m_channels[channel].insert(m_channels[channel].end(), bytes.begin(), bytes.end());
}

// Call with the lock held and a capacity of at least kReplyHeader. With count 512, capacity 68 and
// 100 bytes queued it takes 64, returns 68 with the header and leaves 36 for the next read.
Bytes SimDriverEndpoint::TakeData(BYTE channel, DWORD count, DWORD capacity)
{
    std::deque<BYTE>& queue = m_channels[channel];
    const std::size_t n = std::min<std::size_t>({count, capacity - kReplyHeader, queue.size()});
    Bytes out(kReplyHeader + n, 0);
    std::copy(queue.begin(), queue.begin() + n, out.begin() + kReplyHeader);
    queue.erase(queue.begin(), queue.begin() + n);
    return out;
}

// Goes through the reads in order of arrival, so the oldest on a channel is served first. Two
// reads of 4 bytes with 6 queued get 4 and 2; a read that finds its channel empty keeps its place.
void SimDriverEndpoint::ServeWaitingReads(Ready* ready)
{
    for (auto it = m_waitingReads.begin(); it != m_waitingReads.end();) {
        if (m_channels[it->channel].empty()) {
            ++it;
            continue;
        }
        Bytes data = TakeData(it->channel, it->count, it->capacity);
        ready->emplace_back(std::move(*it), std::move(data));
        it = m_waitingReads.erase(it);
    }
}

// Call without the lock. The action chosen when the read was submitted is applied only now, once
// its data is there.
void SimDriverEndpoint::CompleteReady(Ready& ready)
{
    for (auto& [read, data] : ready)
        m_completer.Finish(read.action, std::move(read.done), ERROR_SUCCESS, std::move(data));
}

void SimDriverEndpoint::Submit(const SimRequest& request, SimCompletion done)
{
    if (request.kind != SimRequest::Kind::Ioctl) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    const char* op = request.code == kIoctlControl               ? "control"
                     : request.code == kIoctlWrite               ? "write"
                     : request.code == kIoctlRead                ? "read"
                     : request.code == kIoctlInterfaceDescriptor ? "descriptor"
                     : request.code == kIoctlTiRomConfigure      ? "tirom"
                                                                 : nullptr;
    if (!op) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    // Asked before the input is checked, so a malformed request also takes its action from the
    // plan.
    const SimAction action = m_behaviour.Next(op);
    // Such a request leaves no trace on the phone's side: it is not recorded, queues nothing and
    // takes no channel data.
    if (!action.ReachesPhone()) {
        m_completer.Finish(action, std::move(done), ERROR_SUCCESS, {});
        return;
    }
    if (request.code == kIoctlRead) {
        SubmitRead(request, action, std::move(done));
        return;
    }
    Answer answer;
    Ready ready;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (request.code == kIoctlControl) {
            answer = Control(request);
        } else if (request.code == kIoctlWrite) {
            answer = Write(request);
        } else if (request.code == kIoctlInterfaceDescriptor) {
            answer = Descriptor(request);
        } else {
            // The answer keeps its defaults, success without output; the phone's bytes have to be
            // fetched by a read on channel 2.
            QueueLocked(2, AnswerTiRomConfigure());
        }
        ServeWaitingReads(&ready);
    }
    // The request itself goes to the completer before the reads it has served, so a write that
    // completes at once does so ahead of the read carrying its reply.
    m_completer.Finish(action, std::move(done), answer.error, std::move(answer.output));
    CompleteReady(ready);
}

void SimDriverEndpoint::SubmitRead(const SimRequest& request, SimAction action, SimCompletion done)
{
    // The input is a channel byte and a little-endian 32-bit count: 02 00 02 00 00 asks for 512
    // bytes from channel 2. Malformed reads complete at once, whatever the action says.
    if (request.input.size() != 5) {
        done(ERROR_INVALID_PARAMETER, {});
        return;
    }
    if (request.outputCapacity < kReplyHeader) {
        done(ERROR_INSUFFICIENT_BUFFER, {});
        return;
    }
    const BYTE channel = request.input[0];
    const DWORD count = ReadLe32(&request.input[1]);
    Bytes data;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Joining the queue behind an earlier read keeps replies in order of submission. A count
        // of 0 with no read ahead completes with the header alone. Test and insertion share one
        // lock hold, so data cannot slip in between unnoticed.
        const bool queuedBehind = std::any_of(m_waitingReads.begin(), m_waitingReads.end(),
                                              [&](const WaitingRead& w) { return w.channel == channel; });
        if (queuedBehind || (count != 0 && m_channels[channel].empty())) {
            // Nothing to read yet: the read stays pending until the phone sends or it is cancelled.
            m_waitingReads.push_back({channel, count, request.outputCapacity, action, std::move(done)});
            return;
        }
        data = TakeData(channel, count, request.outputCapacity);
    }
    m_completer.Finish(action, std::move(done), ERROR_SUCCESS, std::move(data));
}

SimDriverEndpoint::Answer SimDriverEndpoint::Control(const SimRequest& request)
{
    const Bytes& in = request.input;
    m_controlTransfers.push_back(in);
    // Comes before the length check, so input for the serial families need not hold an 8-byte
    // setup packet.
    if (m_tcResponder && m_tcResponder->Serial()) return SerialControl(request);
    if (in.size() < 8) return {ERROR_INVALID_PARAMETER, {}};
    // Must precede the index check below: here wIndex names the target configuration, not an
    // interface.
    if (in[0] == kVendorOut && in[1] == kRequestSwitch && m_switch.Active()) {
        if (!m_switch.Request(ReadLe16(&in[4]))) return {ERROR_GEN_FAILURE, {}};
        return {ERROR_SUCCESS, Bytes(std::min(kControlWriteReply, request.outputCapacity), 0)};
    }
    // A test-command request for another interface index stalls.
    if (m_tcIndex >= 0 && ReadLe16(&in[4]) != m_tcIndex) return {ERROR_GEN_FAILURE, {}};
    if (in[0] & kDirectionIn) {
        if (request.outputCapacity < kReplyHeader) return {ERROR_INSUFFICIENT_BUFFER, {}};
        return ControlRead(in.data(), request.outputCapacity);
    }
    // Trusts neither length alone: a wLength of 10 with 12 input bytes leaves 4 bytes after the
    // setup packet, so 4 are taken.
    const std::size_t length = std::min<std::size_t>(ReadLe16(&in[6]), in.size() - 8);
    const Bytes packet(in.begin() + 8, in.begin() + 8 + length);
    if (in[1] == kRequestSend) {
        m_commands.push_back(packet);
        // A responder takes precedence over the cmd. script. The write succeeds even if the packet
        // has no reply; a scripted one waits in m_commandReplies.
        if (m_tcResponder) {
            AnswerTestCommand(packet, {TcRoute::Kind::Vendor});
        } else if (auto it = m_commandScript.find(packet); it != m_commandScript.end()) {
            m_commandReplies.push_back(it->second);
        }
    }
    return {ERROR_SUCCESS, Bytes(std::min(kControlWriteReply, request.outputCapacity), 0)};
}

SimDriverEndpoint::Answer SimDriverEndpoint::ControlRead(const BYTE* setup, DWORD capacity)
{
    const WORD value = ReadLe16(setup + 2);
    // wLength counts the payload without the driver's header: wLength 8 with capacity 64 allows 12
    // bytes, wLength 64 with capacity 20 allows 20. Control has already checked that the header
    // fits.
    const DWORD limit = std::min<DWORD>(ReadLe16(setup + 6), capacity - kReplyHeader) + kReplyHeader;
    Bytes payload;
    if (setup[1] == kRequestPoll)
        payload = PollPayload();
    else if (setup[1] == kRequestFetch)
        payload = FetchPayload(value);
    return {ERROR_SUCCESS, WithHeader(payload, limit)};
}

SimDriverEndpoint::Answer SimDriverEndpoint::Write(const SimRequest& request)
{
    const Bytes& in = request.input;
    // The smallest write has no data: a channel byte, four length bytes and the pad byte.
    if (in.size() < 6) return {ERROR_INVALID_PARAMETER, {}};
    const BYTE channel = in[0];
    const DWORD length = ReadLe32(&in[1]);
    // The request carries the data and one pad byte: anything else is a malformed request.
    if (length > kMaxData || in.size() != std::size_t{length} + 6) return {ERROR_INVALID_PARAMETER, {}};
    const Bytes data(in.begin() + 5, in.begin() + 5 + length);
    m_written[channel].push_back(data);
    // A responder that is not serial takes the writes of every channel, so AnswerData is not
    // asked. With a serial one, data channels still follow the data script.
    if (m_tcResponder && !m_tcResponder->Serial())
        DataChannelTestCommand(channel, data);
    else
        QueueLocked(channel, AnswerData(channel, data));
    return {};
}

SimDriverEndpoint::Answer SimDriverEndpoint::Descriptor(const SimRequest& request) const
{
    // Needs room for all 4 + 9 = 13 bytes; a smaller buffer gets an error, not a shortened
    // descriptor.
    if (request.outputCapacity < kReplyHeader + sizeof(m_descriptor)) return {ERROR_INSUFFICIENT_BUFFER, {}};
    const Bytes descriptor(m_descriptor, m_descriptor + sizeof(m_descriptor));
    return {ERROR_SUCCESS, WithHeader(descriptor, request.outputCapacity)};
}

// Swapping the list out under the lock means each read is completed either here or by
// ServeWaitingReads, never by both. Bytes already queued on the channels stay for later reads, and
// m_phoneTimer is left running.
void SimDriverEndpoint::Cancel()
{
    std::list<WaitingRead> reads;
    {
        std::lock_guard<std::mutex> g(m_lock);
        reads.swap(m_waitingReads);
    }
    for (WaitingRead& r : reads) r.done(ERROR_OPERATION_ABORTED, {});
    m_completer.CancelAll();
}

}  // namespace platform::device::sim
