// The landing-page query text.
#include "tray/LandingQuery.h"

#include "tray/TrayUtil.h"

namespace {

// The two placeholders are compared exactly, in upper case. Their parameter is still sent, with
// nothing after the "=".
CString Sent(const CString& value)
{
    return value == "ERROR" || value == "N/A" ? CString() : EscapeUrl(value);
}

}  // namespace

CString BuildLandingQuery(const CString& base, const LandingQueryValues& values, bool quoted)
{
    CString text = quoted ? "\"" : "";
    text += base;
    if (base.IsEmpty() || base[base.GetLength() - 1] != '/') text += "/";
    const struct {
        char group;
        const CString* list;
        int count;
    } groups[] = {{'a', values.a, 8}, {'b', values.b, 3}, {'c', values.c, 3}};
    bool first = true;
    for (const auto& group : groups) {
        for (int i = 0; i < group.count; ++i) {
            text.AppendFormat("%s%c%d=", first ? "?" : "&", group.group, i + 1);
            text += Sent(group.list[i]);
            first = false;
        }
    }
    // Taken before "&c4=" and the closing quote are added, so neither is counted. Moving an append
    // across this line changes the check value, and so does any change to the order or escaping of
    // the values.
    DWORD check = Crc32(reinterpret_cast<const BYTE*>(text.GetString()), static_cast<size_t>(text.GetLength()));
    text.AppendFormat("&c4=%x", static_cast<unsigned>(check));
    if (quoted) text += "\"";
    return text;
}
