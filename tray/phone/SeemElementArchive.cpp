// The archive records of SEEM elements: the base record, then each subclass's own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tray/phone/SeemElement.h"

namespace {

constexpr WORD kVersion = 1;
constexpr WORD kFirstUnknownVersion = 2;
constexpr WORD kFullLengthFloor = 256;  // longer elements saved by older phones keep their length

void Check(bool ok)
{
    if (!ok) AfxThrowArchiveException(CArchiveException::badIndex);
}

void StoreHeader(CArchive& ar, DWORD magic)
{
    ar << magic << kVersion;
}

void LoadHeader(CArchive& ar, DWORD magic)
{
    DWORD stored = 0;
    WORD version = 0;
    ar >> stored >> version;
    Check(stored == magic && version < kFirstUnknownVersion);
}

// Elements whose length follows what was saved instead of the element's own.
bool KeepsStoredLength(WORD id)
{
    return id == 56 || id == 57 || id == 74;
}

}  // namespace

void CSeemElement::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        Store(ar);
    else
        Load(ar);
}

void CSeemElement::Store(CArchive& ar) const
{
    StoreHeader(ar, kMagic);
    ar << m_id << static_cast<DWORD>(m_nvItem ? 1 : 0) << m_length;
    ar.Write(m_data.get(), m_length);
}

// The older numbers of two NV items still load into their new ones.
bool CSeemElement::AcceptsStoredId(WORD stored) const
{
    return stored == m_id || (stored == 401 && m_id == 4695) || (stored == 426 && m_id == 4704);
}

void CSeemElement::Load(CArchive& ar)
{
    LoadHeader(ar, kMagic);
    WORD id = 0, length = 0;
    DWORD nv = 0;
    ar >> id;
    Check(AcceptsStoredId(id));
    ar >> nv;
    Check(nv == static_cast<DWORD>(m_nvItem ? 1 : 0));
    ar >> length;
    LoadData(ar, length);
}

void CSeemElement::LoadData(CArchive& ar, WORD storedLength)
{
    if (KeepsStoredLength(m_id)) {
        if (storedLength <= m_length)
            std::memset(m_data.get() + storedLength, 0, m_length - storedLength);
        else
            Resize(storedLength);
    } else if (storedLength != m_length && !(storedLength == kFullLengthFloor && m_length > kFullLengthFloor)) {
        Resize(storedLength);
    }
    ar.Read(m_data.get(), storedLength);
}

void CSeemElementString::Serialize(CArchive& ar)
{
    CSeemElement::Serialize(ar);
    if (ar.IsStoring()) {
        StoreHeader(ar, kMagic);
        ar << m_value;
    } else {
        LoadHeader(ar, kMagic);
        ar >> m_value;
    }
}

void CSeemElementState::Serialize(CArchive& ar)
{
    CSeemElement::Serialize(ar);
    if (ar.IsStoring()) {
        StoreHeader(ar, kMagic);
        ar << m_first << m_second;
        return;
    }
    LoadHeader(ar, kMagic);
    BYTE first = 0, second = 0;
    ar >> first >> second;
    Check(first == m_first && second == m_second);
}

void CSeemElementRecord::Serialize(CArchive& ar)
{
    CSeemElement::Serialize(ar);
    if (ar.IsStoring()) {
        StoreHeader(ar, kMagic);
        ar << m_recordSize << m_recordCount;
        return;
    }
    LoadHeader(ar, kMagic);
    WORD size = 0, count = 0;
    ar >> size >> count;
    if (size == m_recordSize && count == m_recordCount) return;
    Check(IsRecentCallList(GetId()));
    ConvertRecords(size, count);
}

// The data just loaded holds records of the stored layout; each is cut or zero-padded to the current
// size, and only as many as both layouts have are kept.
void CSeemElementRecord::ConvertRecords(WORD storedSize, WORD storedCount)
{
    const DWORD total = static_cast<DWORD>(m_recordSize) * m_recordCount;
    Check(total <= 0xFFFF);
    std::vector<BYTE> fresh(total, 0);
    const WORD records = std::min(storedCount, m_recordCount);
    const WORD kept = std::min(storedSize, m_recordSize);
    for (WORD r = 0; r < records; ++r) {
        const DWORD from = static_cast<DWORD>(r) * storedSize;
        if (from >= GetLength()) break;
        const DWORD n = std::min<DWORD>(kept, GetLength() - from);
        std::memcpy(fresh.data() + static_cast<DWORD>(r) * m_recordSize, Data() + from, n);
    }
    Resize(static_cast<WORD>(total));
    WriteAt(fresh.data(), 0, static_cast<WORD>(total));
}
