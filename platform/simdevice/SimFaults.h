// Call-level fault injection for the simulated device backend: fail one seam call at a time.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device::sim {

class SimFaults {
public:
    // The nth call (1-based, counted from now) of the slot named op ("DeviceIoControl", "CM_Get_Parent",
    // ...; "*" for any slot) fails: Win32 slots leave 'error', configuration-manager slots return 'cr'.
    void FailNth(const std::string& op, long n, DWORD error, CONFIGRET cr = CR_FAILURE);
    // The nth call of op stalls for ms before it goes on as planned (a caller's thread held up).
    void DelayNth(const std::string& op, long n, DWORD ms);
    // The nth call of op sets reached and waits until release is set (at most a minute) before it goes
    // on as planned: a caller's thread held inside the backend for as long as a test needs. The events
    // are the test's and must outlive the call.
    void HoldNth(const std::string& op, long n, HANDLE reached, HANDLE release);
    // Forgets every planned failure and the call counts.
    void Reset();
    // Calls of op ("*": of every slot) since the last Reset.
    long Calls(const std::string& op) const;

    // Called by each slot on entry: true when this call is to fail.
    bool Hit(const char* op, DWORD& error, CONFIGRET& cr);

private:
    struct Plan {
        std::string op;
        long remaining;
        DWORD error;
        CONFIGRET cr;
        DWORD delayMs = 0;         // a delay plan: no failure
        HANDLE reached = nullptr;  // a hold plan: no failure either
        HANDLE release = nullptr;
    };
    mutable std::mutex m_lock;
    std::vector<Plan> m_plans;
    std::map<std::string, long> m_calls;
    long m_total = 0;
};

}  // namespace platform::device::sim
