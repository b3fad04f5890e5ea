// One form for a failed Win32 call wherever it is logged: "<call>(<object>) failed: <code> <system text>".
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The system's text for a Win32 error code without its line end; "unknown error" when the system has none.
std::string Win32ErrorText(DWORD error);

// "<call>(<object>) failed: <code> <system text>"; a null object leaves the brackets empty.
std::string Win32FailureLine(const char* call, const char* object, DWORD error);

// Hands the line of a failed call to the caller's log (sink(const char* line)) and answers the error.
// The error defaults to GetLastError(), read before anything else runs; the last error is set back to
// it afterwards, so whatever the sink does, the caller still reads the call's own error.
template <typename Sink>
DWORD LogWin32Failure(Sink&& sink, const char* call, const char* object, DWORD error = GetLastError())
{
    const std::string line = Win32FailureLine(call, object, error);
    sink(line.c_str());
    SetLastError(error);
    return error;
}

}  // namespace platform
