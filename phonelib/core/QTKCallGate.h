// The callers inside the library: shutdown closes the gate to new ones, ends the waits of those
// inside, and frees nothing they may still hold until the last has left.
#pragma once

#include <windows.h>

namespace qtk::gate {

// Lets callers in again and clears the shutdown signal; done when the library starts.
void Open();
// Refuses new callers and signals shutdown, which ends the waits of the callers inside.
void Close();
// Manual-reset event signalled from Close until the next Open.
HANDLE ShutdownEvent();
bool IsShuttingDown();
// True once no caller is inside, waiting at most timeoutMs. A caller whose thread ended inside (a library
// thread the stop ended, a callback that ended its own thread) is inside no more.
bool WaitEmpty(DWORD timeoutMs);

// One caller inside for the scope's life, counted once per thread; refused (false) once the gate is
// closed.
class Use {
public:
    Use();
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return m_entered; }

private:
    bool m_entered;
};

}  // namespace qtk::gate
