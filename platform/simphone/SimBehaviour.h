// How a simulated interface answers each request: at once, late, never (until cancelled), with a
// Win32 error or by throwing out of the I/O call, chosen per operation and per call number (the fault
// plan of one endpoint).
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace platform::device::sim {

struct SimAction {
    enum class Kind { Answer, Late, Never, Fail, Throw };
    Kind kind = Kind::Answer;
    DWORD ms = 0;     // delay before the answer (Late) or the failure (Fail)
    DWORD error = 0;  // the Win32 error (Fail)

    static SimAction Answer() { return {}; }
    static SimAction Late(DWORD ms) { return {Kind::Late, ms, 0}; }
    static SimAction Never() { return {Kind::Never, 0, 0}; }
    // afterMs 0 fails at once (DeviceIoControl itself fails); later, the pending request fails.
    static SimAction Fail(DWORD error, DWORD afterMs = 0) { return {Kind::Fail, afterMs, error}; }
    // A C++ exception out of the I/O call itself, as a faulty driver layer would raise.
    static SimAction Throw() { return {Kind::Throw, 0, 0}; }
    // "answer", "late:<ms>", "hang", "fail:<error>", "fail:<error>:<ms>" or "throw"; false for anything else.
    static bool Parse(const std::string& text, SimAction* out);
    // Failed and hanging requests never reach the phone.
    bool ReachesPhone() const { return kind == Kind::Answer || kind == Kind::Late; }
};

class SimBehaviour {
public:
    // nth 0 is every call of the operation that has no rule of its own; calls count from 1.
    void Set(const std::string& op, unsigned nth, SimAction action);
    void Clear();
    // Counts one call of op and returns what to do with it.
    SimAction Next(const std::string& op);
    unsigned Calls(const std::string& op) const;

    // Takes the rules a scenario gives: keys "<op>" and "<op>.<n>" for the listed operations.
    void Configure(const SimEndpointConfig& config, const char* const* ops);

private:
    mutable std::mutex m_lock;
    std::map<std::pair<std::string, unsigned>, SimAction> m_rules;
    std::map<std::string, unsigned> m_calls;
};

}  // namespace platform::device::sim
