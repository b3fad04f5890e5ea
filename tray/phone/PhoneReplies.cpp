// Parsers of the phone's AT replies and element texts.
#include "tray/phone/PhoneReplies.h"

namespace phone {

namespace {

const char* const kLineBreak = "\r\n";

// From start to the next line break, or to the end when the reply stops first.
CString ToLineEnd(const CString& reply, int start)
{
    if (start < 0 || start > reply.GetLength()) return CString();
    const int end = reply.Find(kLineBreak, start);
    return end < 0 ? reply.Mid(start) : reply.Mid(start, end - start);
}

// The line after the first line break; a reply without one is its own first line.
CString FirstLineAfterBreak(const CString& reply)
{
    const int br = reply.Find(kLineBreak);
    return br < 0 ? ToLineEnd(reply, 0) : ToLineEnd(reply, br + 2);
}

CString OrNotAvailable(const CString& text)
{
    return text.IsEmpty() ? CString("N/A") : text;
}

}  // namespace

CString ParseImeiReply(const CString& reply)
{
    if (int at = reply.Find("ESN"); at >= 0) return ToLineEnd(reply, at + 3);
    if (int at = reply.Find("IMEI"); at >= 0) return ToLineEnd(reply, at + 4);
    CString line = FirstLineAfterBreak(reply);
    const int colon = line.Find(':');
    return colon < 0 ? line : line.Mid(colon + 1);
}

CString ParseVersionReply(const CString& reply)
{
    const int open = reply.Find('"');
    const int close = open < 0 ? -1 : reply.Find('"', open + 1);
    if (close >= 0) return OrNotAvailable(reply.Mid(open + 1, close - open - 1));
    return OrNotAvailable(FirstLineAfterBreak(reply));
}

CString ParseModelReply(const CString& reply)
{
    const int at = reply.Find("MODEL=");
    if (at < 0) return FirstLineAfterBreak(reply);
    const int start = at + 6;
    const int quote = reply.Find('"', start);
    return quote < 0 ? ToLineEnd(reply, start) : reply.Mid(start, quote - start);
}

CString ParseFlexReply(const CString& reply)
{
    const int quote = reply.Find('"', 1);
    if (quote < 0) return "N/A";
    const int comma = reply.Find(',', quote + 1);
    if (comma < 0) {
        // No field follows: the text up to its closing quote, or to the line end.
        const int close = reply.Find('"', quote + 1);
        return OrNotAvailable(close < 0 ? ToLineEnd(reply, quote + 1) : reply.Mid(quote + 1, close - quote - 1));
    }
    return OrNotAvailable(reply.Mid(quote + 1, comma - quote - 2));
}

CString ParseCarrierReply(const CString& reply)
{
    int quote = 0;
    for (int i = 0; i < 3; ++i) {
        quote = reply.Find('"', i == 0 ? 1 : quote + 1);
        if (quote < 0) return "N/A";
    }
    const int close = reply.Find('"', quote + 1);
    return close < 0 ? CString("N/A") : OrNotAvailable(reply.Mid(quote + 1, close - quote - 1));
}

CString ParseNumberReply(const CString& reply)
{
    const int first = reply.Find(',');
    if (first < 0) return "N/A";
    const int start = first + 2;
    const int next = reply.Find(',', first + 1);
    if (next >= 0) return reply.Mid(start, next - 1 - start);
    // The last field: up to the line end, without its closing quote.
    CString rest = ToLineEnd(reply, start);
    if (!rest.IsEmpty() && rest[rest.GetLength() - 1] == '"') rest = rest.Left(rest.GetLength() - 1);
    return rest;
}

CString CarrierOfFlex(const CString& flex)
{
    for (const char* carrier : {"vzw", "spr", "pls", "bst", "pau", "qwt"})
        if (flex.Find(carrier) >= 0) return carrier;
    return "N/A";
}

CString TextOfBytes(const BYTE* bytes, int count)
{
    int n = 0;
    while (n < count && bytes[n] != 0) ++n;
    return CString(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace phone
