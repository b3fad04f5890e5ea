// Text routines of the landing-page query: the scrambler, URL escaping, leading decimal numbers.
#include "tray/TrayUtil.h"

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

void MirrorSwaps(std::string& s)
{
    size_t n = s.size(), h = n / 2;
    for (size_t k = 0; 2 * k < h; ++k) std::swap(s[2 * k], s[n - 1 - 2 * k]);
}

void PairSwaps(std::string& s)
{
    size_t h = s.size() / 2;
    for (size_t p = 0; p < h; p += 2) std::swap(s[p], s[p + 1]);
}

}  // namespace

CString ScrambleText(const CString& text)
{
    std::string s = text.str();
    MirrorSwaps(s);
    PairSwaps(s);
    return CString(std::move(s));
}

CString UnscrambleText(const CString& text)
{
    std::string s = text.str();
    PairSwaps(s);
    MirrorSwaps(s);
    return CString(std::move(s));
}

// Every byte outside the unreserved set (letters, digits, "-", ".", "_", "~") becomes "%XX": a value
// must read back the same through a form decoder too, where "+" is a blank and ";", "=" and "&" split.
CString EscapeUrl(const CString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(text.GetLength()) * 3);
    for (unsigned char c : text.str()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return CString(std::move(out));
}

int LeadingDecimal(const char* text)
{
    if (!text) return 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}
