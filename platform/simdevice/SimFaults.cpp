// Call-level fault injection for the simulated device backend.
#include "platform/simdevice/SimFaults.h"

namespace platform::device::sim {

namespace {
// A held call goes on by itself after this, so that a test that never releases it cannot hang.
constexpr DWORD kHoldBoundMs = 60000;
}  // namespace

void SimFaults::FailNth(const std::string& op, long n, DWORD error, CONFIGRET cr)
{
    // Hit counts down before it compares with zero, so a plan starting below 1 would never come
    // due.
    if (n < 1) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_plans.push_back(Plan{op, n, error, cr});
}

void SimFaults::DelayNth(const std::string& op, long n, DWORD ms)
{
    if (n < 1) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_plans.push_back(Plan{op, n, ERROR_SUCCESS, CR_SUCCESS, ms});
}

void SimFaults::HoldNth(const std::string& op, long n, HANDLE reached, HANDLE release)
{
    // Hit recognises a hold by its release event, so both events must be given.
    if (n < 1 || !reached || !release) return;
    std::lock_guard<std::mutex> g(m_lock);
    Plan plan{op, n, ERROR_SUCCESS, CR_SUCCESS};
    plan.reached = reached;
    plan.release = release;
    m_plans.push_back(plan);
}

void SimFaults::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_plans.clear();
    m_calls.clear();
    m_total = 0;
}

long SimFaults::Calls(const std::string& op) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (op == "*") return m_total;
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

// Counts the call and collects the plans due under the lock, then stalls and waits outside it, so
// other threads' calls go on.
bool SimFaults::Hit(const char* op, DWORD& error, CONFIGRET& cr)
{
    DWORD delayMs = 0;
    std::vector<Plan> holds;
    bool fire = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_calls[op];
        ++m_total;
        for (auto it = m_plans.begin(); it != m_plans.end();) {
            // Each plan that matches counts down on its own. With n = 2 for "*" and n = 1 for
            // "ReadFile", a first ReadFile fires the second plan and leaves the first at 1.
            if ((it->op == "*" || it->op == op) && --it->remaining == 0) {
                if (it->release) {
                    holds.push_back(*it);
                } else if (it->delayMs) {
                    // Delays due on the same call add up.
                    delayMs += it->delayMs;
                } else {
                    // When several failures fall due together, the earliest planned one supplies
                    // the codes; the others are used up.
                    if (!fire) {
                        error = it->error;
                        cr = it->cr;
                    }
                    fire = true;
                }
                it = m_plans.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (delayMs) Sleep(delayMs);
    for (const Plan& hold : holds) {
        SetEvent(hold.reached);
        WaitForSingleObject(hold.release, kHoldBoundMs);
    }
    // Stays false for a call that was only delayed or held.
    return fire;
}

}  // namespace platform::device::sim
