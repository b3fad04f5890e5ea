// The text of a failed Win32 call.
#include "platform/win/Win32Failure.h"

#include <cstdio>

namespace platform {

std::string Win32ErrorText(DWORD error)
{
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
        result.pop_back();
    return result.empty() ? "unknown error" : result;
}

std::string Win32FailureLine(const char* call, const char* object, DWORD error)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%lu", static_cast<unsigned long>(error));
    return std::string(call ? call : "") + "(" + (object ? object : "") + ") failed: " + code + " " +
           Win32ErrorText(error);
}

}  // namespace platform
