// Reply texts and the hexadecimal conversions between reply bytes and reply texts.
#include "tcutil/TCIStringArray.h"

namespace {
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
}  // namespace

void C_TCIStringArray::AddHexTexts(const BYTE* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        // The high half of the byte comes first: 0x7F picks digits 7 and 15 and gives "7F".
        const char text[3] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F], '\0'};
        Add(CString(text));
    }
}

BYTE HexPairToByte(const char* text)
{
    // An empty text is caught here because its second character would lie beyond the terminator.
    if (!text || !text[0]) return 0;
    // "7F" gives 7 * 16 + 15 = 127. In a one-character text the terminator counts as 0, so "7"
    // gives 0x70.
    return static_cast<BYTE>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
}

void HexTextsToBytes(const CStringArray& texts, CByteArray& bytes)
{
    bytes.SetSize(texts.GetSize());
    for (int i = 0; i < texts.GetSize(); ++i) bytes[i] = HexPairToByte(texts[i].GetString());
}
