// Test commands on the simulated driver interface: vendor requests (control channel or channel 2),
// raw packets on channel 2, and the serial families' frames through the control channel.
#include "platform/simphone/SimDriverEndpoint.h"

#include <algorithm>

namespace platform::device::sim {

namespace {
// Answers host test commands with the scripted phone and sends each reply back by the route the
// command used. Packets are logged in m_commands and given to AnswerTestCommand, whose frames wait
// in m_commandReplies for a poll and fetch, wait in m_serialFrames for a control read, or are
// queued on a data channel. These queues are shared state under m_lock, and a late reply takes
// that lock itself.
constexpr BYTE kVendorOut = 0x41;
constexpr BYTE kVendorIn = 0xC1;
constexpr BYTE kSend = 2;
constexpr BYTE kPoll = 0;
constexpr BYTE kFetch = 1;
constexpr std::size_t kSetup = 8;
constexpr std::size_t kPollSizes = 3;  // a poll reply announces at most three reply sizes
constexpr std::size_t kPollReply = 8;
constexpr DWORD kControlWriteReply = 5;
}  // namespace

Bytes SimDriverEndpoint::PollPayload() const
{
    // The count stops at 0xFF so that it cannot wrap in one byte, and it may exceed the three
    // sizes listed. Waiting replies of 20 and 300 bytes give 00 02 00 14 01 2C, then two zero
    // bytes of padding.
    Bytes payload = {0, static_cast<BYTE>(std::min<std::size_t>(m_commandReplies.size(), 0xFF))};
    for (std::size_t i = 0; i < std::min(kPollSizes, m_commandReplies.size()); ++i)
        PutBe16(&payload, m_commandReplies[i].size());
    payload.resize(std::max(payload.size(), kPollReply), 0);
    return payload;
}

Bytes SimDriverEndpoint::FetchPayload(std::size_t wanted)
{
    // Asking for more than is waiting yields what there is, and an empty queue yields the bare
    // four-byte header. Unlike a poll, a fetch removes what it returns.
    const std::size_t n = std::min(wanted, m_commandReplies.size());
    Bytes payload = {static_cast<BYTE>(n), 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        PutBe16(&payload, m_commandReplies.front().size());
        payload.insert(payload.end(), m_commandReplies.front().begin(), m_commandReplies.front().end());
        m_commandReplies.pop_front();
    }
    return payload;
}

// Call with m_lock held.
void SimDriverEndpoint::DeliverLocked(TcRoute route, const std::vector<Bytes>& frames)
{
    for (const Bytes& f : frames) {
        switch (route.kind) {
            case TcRoute::Kind::Vendor:
                m_commandReplies.push_back(f);
                break;
            case TcRoute::Kind::Data:
                QueueLocked(route.channel, f);
                break;
            case TcRoute::Kind::Serial:
                m_serialFrames.push_back(f);
                break;
        }
    }
}

// Call with m_lock held: an immediate answer changes the reply queues without locking here.
void SimDriverEndpoint::AnswerTestCommand(const Bytes& packet, TcRoute route)
{
    SimTcCommand command;
    if (!m_tcResponder->Parse(packet, &command)) return;  // the phone ignores what it cannot read
    const SimTcAnswer answer = m_tcScript.Answer(command, m_tcResponder->UnknownStatus());
    // Frames are built now even for a late answer, because the responder remembers just the last
    // parsed command and the next one would overwrite its sequence and opcode.
    std::vector<Bytes> frames = m_tcResponder->Reply(answer);
    if (frames.empty()) return;
    if (answer.delayMs == 0) {
        DeliverLocked(route, frames);
        return;
    }
    // A late reply arrives on the phone's clock, whatever the host cancelled meanwhile.
    m_phoneTimer.Finish(SimAction::Late(answer.delayMs),
                        [this, route, frames](DWORD error, Bytes) {
                            if (error != ERROR_SUCCESS) return;
                            Ready ready;
                            {
                                std::lock_guard<std::mutex> g(m_lock);
                                DeliverLocked(route, frames);
                                ServeWaitingReads(&ready);
                            }
                            // Runs after the lock is released, so a completion that calls back
                            // into this endpoint does not find m_lock held.
                            CompleteReady(ready);
                        },
                        ERROR_SUCCESS, {});
}

SimDriverEndpoint::Answer SimDriverEndpoint::SerialControl(const SimRequest& request)
{
    // Capacity alone tells the two directions apart: a write expects at most five reply bytes, so
    // a larger buffer means a read.
    if (request.outputCapacity > kControlWriteReply) {
        // A read: the next frame the phone wrote, or nothing yet.
        Bytes frame;
        if (!m_serialFrames.empty()) {
            frame = std::move(m_serialFrames.front());
            m_serialFrames.pop_front();
        }
        if (request.outputCapacity < kReplyHeader) return {ERROR_INSUFFICIENT_BUFFER, {}};
        return {ERROR_SUCCESS, WithHeader(frame, request.outputCapacity)};
    }
    m_commands.push_back(request.input);
    AnswerTestCommand(request.input, {TcRoute::Kind::Serial});
    return {ERROR_SUCCESS, Bytes(std::min(kControlWriteReply, request.outputCapacity), 0)};
}

void SimDriverEndpoint::DataChannelTestCommand(BYTE channel, const Bytes& data)
{
    if (data.size() >= kSetup && data[0] == kVendorOut && data[1] == kSend) {
        // The stated length is capped at the bytes present: a setup that says 20 with 12 bytes
        // after it gives a 12-byte packet.
        const std::size_t length = std::min<std::size_t>(ReadLe16(&data[6]), data.size() - kSetup);
        const Bytes packet(data.begin() + kSetup, data.begin() + static_cast<long>(kSetup + length));
        m_commands.push_back(packet);
        AnswerTestCommand(packet, {TcRoute::Kind::Vendor});
    } else if (data.size() >= kSetup && data[0] == kVendorIn && data[1] == kPoll) {
        QueueLocked(channel, PollPayload());
    } else if (data.size() >= kSetup && data[0] == kVendorIn && data[1] == kFetch) {
        QueueLocked(channel, FetchPayload(ReadLe16(&data[2])));
    } else {
        m_commands.push_back(data);
        AnswerTestCommand(data, {TcRoute::Kind::Data, channel});
    }
}

}  // namespace platform::device::sim
