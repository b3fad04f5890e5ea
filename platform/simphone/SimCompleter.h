// Carries out a SimAction for one answered request: completes it now, later from its own thread,
// never (held until cancelled) or with an error. Completions always run without its lock held.
#pragma once

#include "platform/afx/WorkerThread.h"
#include "platform/simphone/SimBehaviour.h"

#include <list>
#include <mutex>
#include <vector>

namespace platform::device::sim {

class SimCompleter {
public:
    SimCompleter() = default;
    // Aborts what it still holds (as closing a handle cancels its I/O), then stops its thread.
    ~SimCompleter();
    SimCompleter(const SimCompleter&) = delete;
    SimCompleter& operator=(const SimCompleter&) = delete;

    // The answer (error, output) goes to done as the action says; Fail replaces it by its error.
    void Finish(const SimAction& action, SimCompletion done, DWORD error, std::vector<BYTE> output);
    // Every held or scheduled request completes with ERROR_OPERATION_ABORTED.
    void CancelAll();
    std::size_t Held() const;

private:
    struct Pending {
        ULONGLONG due = 0;  // GetTickCount64 deadline; 0 for a request that is never answered
        SimCompletion done;
        DWORD error = ERROR_SUCCESS;
        std::vector<BYTE> output;
    };
    DWORD Run(HANDLE stopEvent);
    std::list<Pending> TakeDue(ULONGLONG now, DWORD* nextWaitMs);
    bool EnsureThread();

    mutable std::mutex m_lock;
    std::list<Pending> m_pending;
    UniqueHandle m_wake;
    platform::WorkerThread m_thread;  // started at the first late answer
    bool m_started = false;
};

}  // namespace platform::device::sim
