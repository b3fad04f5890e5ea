// Product-id lists of the settings and the routing table.
#include "tray/ProductIdList.h"

#include <cctype>

namespace {

bool IsTokenChar(char c)
{
    // isalnum has undefined behaviour for negative values, and a plain char above 0x7F may be
    // negative, hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Padded to the same four lower-case digits that NormalizedProductId gives, so a plain string
// comparison decides: 0x41 becomes "0041".
CString OwnForm(WORD productId)
{
    return CString::FormatS("%04x", productId);
}

}  // namespace

CString NormalizedProductId(const CString& token)
{
    CString t = token;
    t.Trim();
    t.MakeLower();
    if (t.Left(4) == "pid_")
        t = t.Mid(4);
    else if (t.Left(2) == "0x")
        t = t.Mid(2);
    // One prefix is stripped, so "pid_41" ends as "0041", while "pid_0x41" leaves "0x41" and fails
    // the digit test on its 'x'.
    if (t.IsEmpty() || t.GetLength() > 4) return CString();
    for (int i = 0; i < t.GetLength(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return CString();
    return CString(std::string(static_cast<size_t>(4 - t.GetLength()), '0')) + t;
}

bool ProductIdListHolds(const CString& list, WORD productId)
{
    const CString wanted = OwnForm(productId);
    for (int at = 0; at < list.GetLength();) {
        while (at < list.GetLength() && !IsTokenChar(list[at])) ++at;
        const int start = at;
        while (at < list.GetLength() && IsTokenChar(list[at])) ++at;
        // Trailing separators leave at == start, which is no token. A word that is no product id
        // normalises to "" and cannot equal four digits.
        if (at > start && NormalizedProductId(list.Mid(start, at - start)) == wanted) return true;
    }
    return false;
}

bool ProductIdMatches(const CString& attribute, WORD productId)
{
    return NormalizedProductId(attribute) == OwnForm(productId);
}
