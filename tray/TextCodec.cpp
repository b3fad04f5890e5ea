// Text routines of the landing-page query: the scrambler, URL escaping, leading decimal numbers.
#include "tray/TrayUtil.h"

#include <shlwapi.h>

#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

void MirrorSwaps(std::string& s)
{
    size_t n = s.size(), h = n / 2;
    for (size_t k = 0; 2 * k < h; ++k)
        std::swap(s[2 * k], s[n - 1 - 2 * k]);
}

void PairSwaps(std::string& s)
{
    size_t h = s.size() / 2;
    for (size_t p = 0; p < h; p += 2)
        std::swap(s[p], s[p + 1]);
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

CString EscapeUrl(const CString& text)
{
    size_t n = static_cast<size_t>(text.GetLength());
    std::vector<char> out(3 * n + 1, '\0');
    DWORD size = static_cast<DWORD>(out.size());
    if (FAILED(UrlEscapeA(text, out.data(), &size, URL_ESCAPE_SEGMENT_ONLY | URL_ESCAPE_PERCENT)))
        return text;
    out.back() = '\0';
    return CString(out.data()).Left(static_cast<int>(3 * n));
}

int LeadingDecimal(const char* text)
{
    if (!text)
        return 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}
