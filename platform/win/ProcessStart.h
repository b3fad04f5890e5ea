// The rule for a start whose new process died while Wine was setting it up.
#pragma once

#include <windows.h>

namespace platform {

// On a loaded machine Wine now and then ends a new process while it sets it up, before any of its
// code ran, and the start (CreateProcess, or StartService through the control manager) answers
// ERROR_INTERNAL_ERROR. Such a start says nothing of the program, so it is tried once more; any
// other answer is final. `start` returns a Win32 error, 0 on success.
template <class Start>
DWORD StartTryingOnceMoreAfterASetUpDeath(Start&& start)
{
    const DWORD error = start();
    return error == ERROR_INTERNAL_ERROR ? start() : error;
}

}  // namespace platform
