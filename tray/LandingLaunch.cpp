// Opening addresses and programs for the user, and the checks on outside addresses.
#include "tray/LandingLaunch.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>

namespace {

// ShellExecute answers a value above 32 when it started something.
bool Started(HINSTANCE result)
{
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool HasScheme(const CString& address, const char* scheme)
{
    const int n = static_cast<int>(std::strlen(scheme));
    return address.GetLength() > n && address.Left(n).CompareNoCase(scheme) == 0;
}

// Four decimal octets; false for anything else.
bool ParseIpv4(const CString& text, DWORD& value)
{
    value = 0;
    int at = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (at >= text.GetLength() || text[at] != '.') return false;
            ++at;
        }
        int digits = 0, number = 0;
        // The three-digit cap keeps number at 999 or less. A fourth digit stays unread and fails
        // the next check: in "1921.0.0.1" the '1' after 192 stands where a '.' is due.
        while (at < text.GetLength() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            number = number * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || number > 255) return false;
        value = (value << 8) | static_cast<DWORD>(number);
    }
    return at == text.GetLength();
}

}  // namespace

CString UnquotedAddress(const CString& address)
{
    const int n = address.GetLength();
    if (n >= 2 && address[0] == '"' && address[n - 1] == '"') return address.Mid(1, n - 2);
    return address;
}

bool IsOpenableWebAddress(const CString& address)
{
    const CString plain = UnquotedAddress(address);
    int hostAt = 0;
    if (HasScheme(plain, "http://"))
        hostAt = 7;
    else if (HasScheme(plain, "https://"))
        hostAt = 8;
    else
        return false;
    for (int i = 0; i < plain.GetLength(); ++i) {
        // Through unsigned char, bytes of 0x80 and above stay positive; as negative values they
        // would fall under the 0x20 test and be refused.
        const unsigned char c = static_cast<unsigned char>(plain[i]);
        if (c <= 0x20 || c == 0x7F || c == '"') return false;
    }
    // A host before any path, query or fragment.
    const int end = plain.Mid(hostAt).FindOneOf("/?#");
    return end != 0 && hostAt < plain.GetLength();
}

bool IsInNetwork(const CString& address, const CString& network)
{
    const int slash = network.Find('/');
    DWORD ip = 0, base = 0;
    if (slash < 0 || !ParseIpv4(address, ip) || !ParseIpv4(network.Left(slash), base)) return false;
    const CString bitsText = network.Mid(slash + 1);
    char* end = nullptr;
    const long bits = std::strtol(bitsText.GetString(), &end, 10);
    // The empty text needs its own test: strtol stops at its terminating NUL and would pass it as
    // 0 bits, a network that holds every address.
    if (bitsText.IsEmpty() || *end != '\0' || bits < 0 || bits > 32) return false;
    // Shifting a 32-bit value by 32 is undefined, so 0 bits gets its mask directly. For /24 the
    // shift is 8 and the mask 0xFFFFFF00.
    const DWORD mask = bits == 0 ? 0 : ~DWORD{0} << (32 - bits);
    return (ip & mask) == (base & mask);
}

BOOL OpenWithBrowser(const CString& browser, const CString& address)
{
    if (browser.IsEmpty() || !IsOpenableWebAddress(address)) return FALSE;
    // The check above has refused inner quotes and blanks, so stripping one pair and adding one
    // leaves exactly one quoted argument, whether or not the address came quoted.
    const CString argument = "\"" + UnquotedAddress(address) + "\"";
    return Started(ShellExecuteA(nullptr, "open", browser, argument, nullptr, SW_SHOWNORMAL));
}

BOOL OpenWithShell(const CString& address)
{
    if (!IsOpenableWebAddress(address)) return FALSE;
    return Started(ShellExecuteA(nullptr, "open", UnquotedAddress(address), nullptr, nullptr, SW_SHOWNORMAL));
}

BOOL StartProgramIn(const CString& program, const CString& folder)
{
    if (program.IsEmpty()) return FALSE;
    return Started(ShellExecuteA(nullptr, "open", program, nullptr, folder.IsEmpty() ? nullptr : folder.GetString(),
                                 SW_SHOWNORMAL));
}
