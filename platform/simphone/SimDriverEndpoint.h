// A phone interface of the maker's USB driver: answers the driver's I/O controls (control
// transfers, data-channel reads and writes, the interface descriptor, the boot-ROM configuration)
// from a phone-side script, with a fault plan per operation.
#pragma once

#include "platform/simphone/SimBehaviour.h"
#include "platform/simphone/SimBytes.h"
#include "platform/simphone/SimCompleter.h"
#include "platform/simphone/SimTcResponder.h"
#include "platform/simphone/SimTcScript.h"
#include "platform/simphone/SimSwitchPlan.h"

#include <deque>
#include <list>
#include <map>
#include <mutex>

namespace platform::device::sim {

class SimDriverEndpoint : public ISimInterfaceEndpoint {
public:
    static constexpr DWORD kIoctlControl = 0x80002014;
    static constexpr DWORD kIoctlWrite = 0x80002018;
    static constexpr DWORD kIoctlRead = 0x8000201C;
    static constexpr DWORD kIoctlInterfaceDescriptor = 0x80002024;
    static constexpr DWORD kIoctlTiRomConfigure = 0x80002038;
    static constexpr BYTE kControlChannel = 4;
    static constexpr DWORD kMaxData = 4096;
    static constexpr DWORD kReplyHeader = 4;  // every reply with data starts with 4 header bytes (zero)

    // Operation names of the fault plan (SimBehaviour): "control", "write", "read", "descriptor",
    // "tirom"; a scenario gives rules as "read.2=hang", "write=fail:31", "control=late:300",
    // "read=fail:23:200" (pending, then failing after 200 ms).
    static const char* const kOps[];

    // Scenario keys: interface, alternate, endpoints, class, subclass, protocol, string (the
    // descriptor's fields); "data.<hex>=<hex>" (bytes written on a data channel -> the reply queued
    // on it); "cmd.<hex>=<hex>" (a test-command packet sent on the control channel -> its reply);
    // "tc=<family>" (r9v, tavx, sci, cdma, r9vsci, etm) makes the phone answer test commands of
    // that family from its script ("tc.<...>" keys, SimTcScript.h): by vendor requests on the
    // control channel or on channel 2, as raw packets on channel 2 (Tavx), or for the serial
    // families as frames passed through the control channel; "tcindex=<n>": the one interface
    // index whose vendor requests the phone takes (others stall); the fault-plan rules; and a switch
    // plan (SimSwitchPlan), which the vendor request that switches the configuration (setup packet
    // 40 01, the target in wIndex) follows.
    explicit SimDriverEndpoint(const SimEndpointConfig& config = {});
    ~SimDriverEndpoint() override;

    void Submit(const SimRequest& request, SimCompletion done) override;
    void Cancel() override;

    // Phone-side script.
    void AddDataReply(const Bytes& written, const Bytes& reply);
    void AddCommandReply(const Bytes& packet, const Bytes& reply);
    // The phone sends bytes on a data channel on its own (serves waiting reads).
    void QueueData(BYTE channel, const Bytes& bytes);
    SimBehaviour& Behaviour() { return m_behaviour; }
    // The test-command script, for tests that change it while the phone is plugged in.
    SimTcScript& TestCommands() { return m_tcScript; }
    const SimSwitchPlan& Switch() const { return m_switch; }

    // What the phone received, for tests.
    std::vector<Bytes> Written(BYTE channel) const;
    std::vector<Bytes> Commands() const;
    // The input of every control transfer, as the driver got it.
    std::vector<Bytes> ControlTransfers() const;
    std::size_t WaitingReads() const;

protected:
    // Reply to bytes written on a data channel; called with the endpoint's lock held.
    virtual Bytes AnswerData(BYTE channel, const Bytes& written);
    // Bytes the phone queues on channel 2 once the boot-ROM configuration completes.
    virtual Bytes AnswerTiRomConfigure() { return {}; }

private:
    struct Answer {
        DWORD error = ERROR_SUCCESS;
        Bytes output;
    };
    struct WaitingRead {
        BYTE channel;
        DWORD count;
        DWORD capacity;
        SimAction action;
        SimCompletion done;
    };
    using Ready = std::list<std::pair<WaitingRead, Bytes>>;

    void SubmitRead(const SimRequest& request, SimAction action, SimCompletion done);
    Answer Control(const SimRequest& request);
    Answer ControlRead(const BYTE* setup, DWORD capacity);
    Answer Write(const SimRequest& request);
    Answer Descriptor(const SimRequest& request) const;
    Bytes TakeData(BYTE channel, DWORD count, DWORD capacity);
    // With the lock held: moves the waiting reads that data now serves into ready.
    void ServeWaitingReads(Ready* ready);
    void CompleteReady(Ready& ready);
    void QueueLocked(BYTE channel, const Bytes& bytes);

    // Test commands (SimDriverTestCommands.cpp); called with the lock held.
    struct TcRoute {
        enum class Kind { Vendor, Data, Serial } kind;
        BYTE channel = 0;
    };
    // The reply header of the driver, then at most capacity bytes in all.
    static Bytes WithHeader(const Bytes& payload, DWORD capacity);
    Bytes PollPayload() const;
    Bytes FetchPayload(std::size_t wanted);
    void AnswerTestCommand(const Bytes& packet, TcRoute route);
    void DeliverLocked(TcRoute route, const std::vector<Bytes>& frames);
    Answer SerialControl(const SimRequest& request);
    // Vendor requests and raw packets written on a data channel.
    void DataChannelTestCommand(BYTE channel, const Bytes& data);

    mutable std::mutex m_lock;
    BYTE m_descriptor[9] = {};
    std::map<Bytes, Bytes> m_dataScript;
    std::map<Bytes, Bytes> m_commandScript;
    std::map<BYTE, std::deque<BYTE>> m_channels;
    std::deque<Bytes> m_commandReplies;  // queued test-command replies, fetched by control reads
    std::map<BYTE, std::vector<Bytes>> m_written;
    std::vector<Bytes> m_commands;
    std::list<WaitingRead> m_waitingReads;
    SimBehaviour m_behaviour;
    SimSwitchPlan m_switch;
    SimCompleter m_completer;
    std::unique_ptr<SimTcResponder> m_tcResponder;  // none: no test-command family
    SimTcScript m_tcScript;
    std::deque<Bytes> m_serialFrames;  // frames the phone wrote, read one per control read
    std::vector<Bytes> m_controlTransfers;
    int m_tcIndex = -1;  // -1: any
    // The phone's own clock for late replies; last, so its thread ends before the rest goes.
    SimCompleter m_phoneTimer;
};

}  // namespace platform::device::sim
