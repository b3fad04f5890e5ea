// C_TCIStringArray: the reply texts of a test command (the reply kind, then one "%02X" text per byte).
#pragma once

#include "platform/afx/AfxColl.h"

#include <cstddef>

class C_TCIStringArray : public CStringArray {
public:
    C_TCIStringArray() = default;
    C_TCIStringArray(const C_TCIStringArray&) = default;
    C_TCIStringArray& operator=(const C_TCIStringArray& other)
    {
        RemoveAll();
        Copy(other);
        return *this;
    }
    ~C_TCIStringArray() = default;

    // Appends one two-digit upper-case hexadecimal text per byte.
    void AddHexTexts(const BYTE* bytes, std::size_t count);
};

// The byte of a two-digit hexadecimal text ("7F" -> 0x7F); lower-case digits are read too, any other
// character counts as 0.
BYTE HexPairToByte(const char* text);
// One byte per text of the array, each read as two hexadecimal digits.
void HexTextsToBytes(const CStringArray& texts, CByteArray& bytes);
