// A phone's ADB interface behind the ADB driver: its bulk pipes, opened as the interface's link
// followed by "\BulkWrite" and "\BulkRead", take the driver's bulk-transfer requests; bytes written
// may have a scripted reply, which the phone then has ready for reading.
#pragma once

#include "platform/simphone/SimBehaviour.h"
#include "platform/simphone/SimBytes.h"
#include "platform/simphone/SimCompleter.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace platform::device::sim {

class SimAdbEndpoint : public ISimInterfaceEndpoint {
public:
    static constexpr DWORD kIoctlBulkRead = 0x22003A;
    static constexpr DWORD kIoctlBulkWrite = 0x22003C;
    // The transfer record the driver takes, in the caller's pointer width: time-out, size and the
    // address of the data to write (the driver reads it from the caller's memory).
    struct Transfer {
        ULONG timeoutMs;
        ULONG size;
        const void* address;
    };

    // Scenario keys: "data.<hex>=<hex>" (bytes written -> the reply ready for reading) and the
    // fault plan of operations "read" and "write".
    explicit SimAdbEndpoint(const SimEndpointConfig& config = {});
    ~SimAdbEndpoint() override;

    void Submit(const SimRequest& request, SimCompletion done) override;
    void Cancel() override;

    void QueueData(const Bytes& bytes);
    std::vector<Bytes> Written() const;
    SimBehaviour& Behaviour() { return m_behaviour; }

private:
    void Read(const SimRequest& request, const Transfer& transfer, SimAction action, SimCompletion done);
    void Write(const Transfer& transfer, SimAction action, SimCompletion done);

    std::map<Bytes, Bytes> m_script;
    SimBehaviour m_behaviour;
    mutable std::mutex m_lock;
    std::deque<BYTE> m_ready;
    std::vector<Bytes> m_written;
    SimCompleter m_completer;
};

}  // namespace platform::device::sim
