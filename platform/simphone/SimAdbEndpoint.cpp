// A phone's ADB interface behind the ADB driver.
#include "platform/simphone/SimAdbEndpoint.h"

#include <algorithm>
#include <cstring>

namespace platform::device::sim {

namespace {
// Serves an ADB interface's two bulk pipes from memory. Submit checks the request, asks the fault
// plan for an action and hands the transfer to Read or Write. Write logs the bytes and, if the
// script knows them, appends their reply to m_ready, which Read drains. Completions go through
// m_completer after m_lock is released, so they may run now, later or on Cancel.
const char* const kOps[] = {"read", "write", nullptr};
constexpr DWORD kMaxTransfer = 64 * 1024;
}  // namespace

SimAdbEndpoint::SimAdbEndpoint(const SimEndpointConfig& config)
{
    const std::string prefix = "data.";
    for (const auto& [key, value] : config.settings) {
        Bytes written, reply;
        // Both sides must be valid hex or the pair is skipped: "data.0c14=41" makes a write of 0C
        // 14 answer 41.
        if (key.compare(0, prefix.size(), prefix) == 0 && ParseHex(key.substr(prefix.size()), &written) &&
            ParseHex(value, &reply))
            m_script[written] = reply;
    }
    m_behaviour.Configure(config, kOps);
}

SimAdbEndpoint::~SimAdbEndpoint()
{
    Cancel();
}

void SimAdbEndpoint::QueueData(const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_ready.insert(m_ready.end(), bytes.begin(), bytes.end());
}

std::vector<Bytes> SimAdbEndpoint::Written() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_written;
}

void SimAdbEndpoint::Submit(const SimRequest& request, SimCompletion done)
{
    const bool read = request.code == kIoctlBulkRead && request.pipe == "BulkRead";
    const bool write = request.code == kIoctlBulkWrite && request.pipe == "BulkWrite";
    if (request.kind != SimRequest::Kind::Ioctl || (!read && !write)) {
        done(ERROR_INVALID_FUNCTION, {});
        return;
    }
    Transfer transfer{};
    // The record has this process's layout: 16 bytes with 64-bit pointers, 12 with 32-bit ones.
    if (request.input.size() != sizeof(transfer)) {
        done(ERROR_INVALID_PARAMETER, {});
        return;
    }
    std::memcpy(&transfer, request.input.data(), sizeof(transfer));
    // Requests refused above are not counted, so they don't shift the call numbers of the fault
    // plan.
    SimAction action = m_behaviour.Next(read ? "read" : "write");
    // A failing, hanging or throwing request ends here without touching the queue or the log, so
    // ready data stays for the next read.
    if (!action.ReachesPhone()) {
        m_completer.Finish(action, std::move(done), ERROR_SUCCESS, {});
        return;
    }
    if (read)
        Read(request, transfer, action, std::move(done));
    else
        Write(transfer, action, std::move(done));
}

void SimAdbEndpoint::Read(const SimRequest& request, const Transfer& transfer, SimAction action, SimCompletion done)
{
    // An empty result with room for data becomes a delayed failure of at least 1 ms, since a delay
    // of 0 would fail inside the call. A read of capacity 0 succeeds with no bytes.
    Bytes output;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A short read is normal: capacity 24 with 10 bytes ready returns 10. The bytes leave the
        // queue now, so cancelling a late read loses them.
        const std::size_t n = std::min<std::size_t>(request.outputCapacity, m_ready.size());
        output.assign(m_ready.begin(), m_ready.begin() + n);
        m_ready.erase(m_ready.begin(), m_ready.begin() + n);
    }
    // Nothing to read: the driver gives up after the record's time-out.
    if (output.empty() && request.outputCapacity > 0)
        action = SimAction::Fail(ERROR_SEM_TIMEOUT, std::max<DWORD>(transfer.timeoutMs, 1));
    m_completer.Finish(action, std::move(done), ERROR_SUCCESS, std::move(output));
}

void SimAdbEndpoint::Write(const Transfer& transfer, SimAction action, SimCompletion done)
{
    if (transfer.size > kMaxTransfer || (transfer.size && !transfer.address)) {
        done(ERROR_INVALID_PARAMETER, {});
        return;
    }
    // The caller waits in its request: its buffer is there for the whole of Submit.
    const BYTE* data = static_cast<const BYTE*>(transfer.address);
    Bytes written(data, data + transfer.size);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_written.push_back(written);
        // The script matches one whole write; the same bytes split over two writes find no reply.
        // The reply is ready at once, even when this write completes late.
        auto it = m_script.find(written);
        if (it != m_script.end()) m_ready.insert(m_ready.end(), it->second.begin(), it->second.end());
    }
    // The output is the byte count, low byte first: 300 gives 2C 01 00 00.
    Bytes count(4);
    for (int i = 0; i < 4; ++i) count[i] = static_cast<BYTE>(transfer.size >> (8 * i));
    m_completer.Finish(action, std::move(done), ERROR_SUCCESS, std::move(count));
}

void SimAdbEndpoint::Cancel()
{
    m_completer.CancelAll();
}

}  // namespace platform::device::sim
