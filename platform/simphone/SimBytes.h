// Byte helpers of the simulated phones: hex texts of scenario files, little-endian fields.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace platform::device::sim {

using Bytes = std::vector<BYTE>;

// "0c143a7e" or "0C 14 3A 7E" to bytes; false for odd digit counts or other characters.
bool ParseHex(const std::string& text, Bytes* out);
// A decimal or 0x-prefixed number; false (or the fallback) when the text is empty or not a number.
bool ParseNumber(const std::string& text, DWORD* out);
DWORD ParseNumberOr(const std::string& text, DWORD fallback);

inline WORD ReadLe16(const BYTE* p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ReadLe32(const BYTE* p)
{
    return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}

}  // namespace platform::device::sim
