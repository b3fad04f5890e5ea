// Starting processes: the rule for a start whose new process died while Wine was setting it up, and a
// start that hands the child one handle of ours and nothing else.
#pragma once

#include <windows.h>

#include <string>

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

// CreateProcessW whose child inherits `handle` and no other handle of ours: an inheritable duplicate,
// made for this start and closed after it, is the only entry of PROC_THREAD_ATTRIBUTE_HANDLE_LIST. The
// child holds what the handle holds (a file's share mode) until it ends, even when we end first.
// `startup` gets the attribute list; `flags` gets EXTENDED_STARTUPINFO_PRESENT. A Win32 error, 0 on
// success, `started` filled.
DWORD CreateProcessInheritingOnly(HANDLE handle, const std::wstring& program, std::wstring& commandLine, DWORD flags,
                                  const std::wstring& folder, const STARTUPINFOW& startup,
                                  PROCESS_INFORMATION& started);

}  // namespace platform
