// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) with its table built once.
#include "tray/TrayUtil.h"

#include <array>

namespace {

// Computes a CRC-32 one byte at a time through a 256-entry table, and tests whether data that ends
// in its own CRC gives the fixed residue.
std::array<DWORD, 256> MakeTable()
{
    std::array<DWORD, 256> table{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

const std::array<DWORD, 256> kTable = MakeTable();

}  // namespace

DWORD Crc32(const BYTE* data, size_t length)
{
    DWORD crc = 0xFFFFFFFFu;
    // Null data skips the loop and gives 0, as zero length does.
    for (size_t i = 0; data && i < length; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool IsCrc32Residue(const BYTE* data, size_t length)
{
    return length >= 4 && Crc32(data, length) == kCrc32Residue;
}
