// Bounded waits on simulated endpoint requests.
#include "tests/simphone/SimCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace simtest {

// Turns an endpoint's completion callbacks into waits with a time limit. The Call constructor
// submits the request with a callback that stores the outcome in State and sets its event; Wait
// blocks on the event and copies the result, and RunRequest does both for tests that need just the
// answer. Call and callback share ownership of State, so it lasts as long as either needs it. The
// other functions build requests, configurations and byte buffers.
struct Call::State {
    std::mutex lock;
    // Manual reset: once set it stays set, so later waits, even with a time of zero, succeed at
    // once.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned completions = 0;
    Result result;
    ~State() { CloseHandle(done); }
};

Call::Call(platform::device::sim::ISimInterfaceEndpoint& endpoint, const platform::device::sim::SimRequest& request)
    : m_state(std::make_shared<State>())
{
    // The callback captures this local copy; naming m_state there would capture the Call itself,
    // which may be gone by then.
    std::shared_ptr<State> state = m_state;
    endpoint.Submit(request, [state](DWORD error, std::vector<BYTE> output) {
        std::lock_guard<std::mutex> g(state->lock);
        // The first completion fixes the result; further ones are just counted, so tests can
        // detect a request answered twice.
        if (state->completions++ == 0) state->result = {error, std::move(output)};
        SetEvent(state->done);
    });
}

std::optional<Result> Call::Wait(DWORD timeoutMs) const
{
    if (WaitForSingleObject(m_state->done, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->result;
}

unsigned Call::Completions() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->completions;
}

platform::device::sim::SimRequest Ioctl(DWORD code, Bytes input, DWORD capacity)
{
    platform::device::sim::SimRequest r;
    r.kind = platform::device::sim::SimRequest::Kind::Ioctl;
    r.code = code;
    r.input = std::move(input);
    r.outputCapacity = capacity;
    return r;
}

platform::device::sim::SimRequest ReadRequest(DWORD capacity)
{
    platform::device::sim::SimRequest r;
    r.kind = platform::device::sim::SimRequest::Kind::Read;
    r.outputCapacity = capacity;
    return r;
}

platform::device::sim::SimRequest WriteRequest(const Bytes& data)
{
    platform::device::sim::SimRequest r;
    r.kind = platform::device::sim::SimRequest::Kind::Write;
    r.input = data;
    return r;
}

Result RunRequest(platform::device::sim::ISimInterfaceEndpoint& endpoint, const platform::device::sim::SimRequest& r)
{
    Call call(endpoint, r);
    std::optional<Result> result = call.Wait(2000);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(result.has_value()) << "request " << std::hex << r.code << " never completed";
    // The non-zero error makes a caller's check for success fail as well.
    return result.value_or(Result{WAIT_TIMEOUT, {}});
}

platform::device::sim::SimEndpointConfig Config(const char* kind,
                                                std::vector<std::pair<std::string, std::string>> settings)
{
    platform::device::sim::SimEndpointConfig c;
    c.kind = kind;
    c.settings = std::move(settings);
    return c;
}

Bytes Text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}
std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

}  // namespace simtest
