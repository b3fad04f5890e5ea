// The class library's archive and memory file.
#include "platform/afx/AfxArchive.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr BYTE kLongerByte = 0xFF;
constexpr WORD kLongerWord = 0xFFFF;
constexpr WORD kWideMarker = 0xFFFE;  // the class library's mark of a wide string, which we never write
constexpr UINT kStringChunk = 65536;
}  // namespace

void AfxThrowArchiveException(int cause)
{
    throw new CArchiveException(cause);
}

UINT CMemFile::Read(void* buffer, UINT count)
{
    const size_t n = std::min<size_t>(count, m_bytes.size() - std::min(m_position, m_bytes.size()));
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return static_cast<UINT>(n);
}

bool CMemFile::Write(const void* buffer, UINT count)
{
    if (m_position + count > m_bytes.size()) m_bytes.resize(m_position + count);
    if (count != 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
    m_position += count;
    return true;
}

void CArchive::Write(const void* buffer, UINT count)
{
    if (!IsStoring()) AfxThrowArchiveException(CArchiveException::readOnly);
    if (count != 0 && (!m_pFile || !m_pFile->Write(buffer, count)))
        AfxThrowArchiveException(CArchiveException::genericException);
}

void CArchive::Read(void* buffer, UINT count)
{
    if (!IsLoading()) AfxThrowArchiveException(CArchiveException::writeOnly);
    BYTE* p = static_cast<BYTE*>(buffer);
    while (count != 0) {
        const UINT got = m_pFile ? m_pFile->Read(p, count) : 0;
        if (got == 0) AfxThrowArchiveException(CArchiveException::endOfFile);
        p += got;
        count -= got;
    }
}

CArchive& CArchive::WriteLE(DWORD value, UINT size)
{
    BYTE bytes[4];
    for (UINT i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
    Write(bytes, size);
    return *this;
}

DWORD CArchive::ReadLE(UINT size)
{
    BYTE bytes[4] = {};
    Read(bytes, size);
    DWORD value = 0;
    for (UINT i = 0; i < size; ++i) value |= static_cast<DWORD>(bytes[i]) << (8 * i);
    return value;
}

CArchive& CArchive::operator>>(BYTE& value)
{
    value = static_cast<BYTE>(ReadLE(1));
    return *this;
}

CArchive& CArchive::operator>>(WORD& value)
{
    value = static_cast<WORD>(ReadLE(2));
    return *this;
}

CArchive& CArchive::operator>>(DWORD& value)
{
    value = ReadLE(4);
    return *this;
}

CArchive& CArchive::operator>>(LONG& value)
{
    value = static_cast<LONG>(ReadLE(4));
    return *this;
}

// The length as one byte below 255, else 0xFF and a word below 0xFFFE, else 0xFF, 0xFFFF and a
// double word; then the characters without a terminator.
CArchive& CArchive::operator<<(const CString& value)
{
    const DWORD length = static_cast<DWORD>(value.GetLength());
    if (length < kLongerByte) {
        *this << static_cast<BYTE>(length);
    } else {
        *this << kLongerByte;
        if (length < kWideMarker) {
            *this << static_cast<WORD>(length);
        } else {
            *this << kLongerWord;
            *this << length;
        }
    }
    Write(value.GetString(), length);
    return *this;
}

CArchive& CArchive::operator>>(CString& value)
{
    DWORD length = ReadLE(1);
    if (length == kLongerByte) {
        length = ReadLE(2);
        if (length == kWideMarker) AfxThrowArchiveException(CArchiveException::badSchema);
        if (length == kLongerWord) length = ReadLE(4);
    }
    // In pieces, so a length that lies costs no more memory than the bytes really there.
    std::string text;
    while (length != 0) {
        const UINT piece = std::min<DWORD>(length, kStringChunk);
        const size_t at = text.size();
        text.resize(at + piece);
        Read(text.data() + at, piece);
        length -= piece;
    }
    value = CString(std::move(text));
    return *this;
}
