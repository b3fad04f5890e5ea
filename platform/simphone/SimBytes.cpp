// Byte helpers of the simulated phones.
#include "platform/simphone/SimBytes.h"

#include <cstdlib>

namespace platform::device::sim {

namespace {
// Parses scenario texts strictly: hex digits must pair up, a number must fill its whole text, and
// the result is written only on success.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool ParseHex(const std::string& text, Bytes* out)
{
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int d = HexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<BYTE>(high << 4 | d));
            high = -1;
        }
    }
    // A digit without its partner fails, while an empty text succeeds with no bytes.
    if (high >= 0) return false;
    *out = std::move(bytes);
    return true;
}

bool ParseNumber(const std::string& text, DWORD* out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x24" is 36, "36" is 36 and "010" is octal 8. A value too
    // large for unsigned long comes back as its maximum.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0') return false;
    *out = static_cast<DWORD>(v);
    return true;
}

DWORD ParseNumberOr(const std::string& text, DWORD fallback)
{
    DWORD v = 0;
    return ParseNumber(text, &v) ? v : fallback;
}

}  // namespace platform::device::sim
