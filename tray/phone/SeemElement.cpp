// SEEM elements: construction, the byte operations and the run-time classes of the family.
#include "tray/phone/SeemElement.h"

#include <cstring>

// Keeps each element's bytes in one owned, zero-filled buffer whose size is always m_length. The
// copying methods check their range first and answer FALSE without touching anything when it does
// not fit, while Resize replaces the buffer and loses its content. The record class treats the
// same buffer as equal records laid end to end. The run-time classes declared here let
// ReadSeemElement recognise a string element before it casts.
IMPLEMENT_DYNAMIC(CSeemElement, CObject)
IMPLEMENT_DYNAMIC(CSeemElementBlock, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementString, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementValue, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementState, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementRecord, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementAvail, CSeemElement)
IMPLEMENT_DYNAMIC(CSeemElementAvailPUB, CSeemElementAvail)

namespace {
std::unique_ptr<BYTE[]> ZeroedBytes(WORD n)
{
    return std::make_unique<BYTE[]>(n);  // value-initialised: all zero
}
}  // namespace

CSeemElement::CSeemElement(WORD id, WORD length, int kind)
    : m_id(id), m_nvItem(kind == kNvItemKind ? 1 : 0), m_data(ZeroedBytes(length)), m_length(length)
{
    // NV items are named under 50000 plus their number, so a number above 15535 passes the 16-bit
    // key range and the name stays empty.
    const DWORD key = m_nvItem ? kSeemNvNameBase + static_cast<DWORD>(id) : id;
    if (key <= 0xFFFF) m_name = SeemElementName(static_cast<WORD>(key));
}

CSeemElement::~CSeemElement() = default;

BOOL CSeemElement::WriteAt(const BYTE* source, WORD offset, WORD count)
{
    // Added as DWORD so the sum cannot wrap: offset 65535 with count 2 gives 65537, not 1.
    if (static_cast<DWORD>(offset) + count > m_length) return FALSE;
    if (count != 0) std::memcpy(m_data.get() + offset, source, count);
    return TRUE;
}

BOOL CSeemElement::SetData(const BYTE* source, WORD count)
{
    if (count > m_length) return FALSE;
    // Comes after the length check, so a refused call keeps the old data. The call is virtual: a
    // string element loses its decoded value here too.
    Clear();
    if (count != 0) std::memcpy(m_data.get(), source, count);
    return TRUE;
}

// Copies bytes only; a string element's decoded value stays as it was. Ids must match, and so must
// lengths except for the recent-call lists: a shorter list grows, a longer one keeps its length
// and has its tail zeroed, so 60 bytes copied into 100 clear the last 40.
BOOL CSeemElement::CopyFrom(const CSeemElement& other)
{
    if (other.m_id != m_id) return FALSE;
    if (IsRecentCallList(m_id)) {
        if (m_length < other.m_length)
            Resize(other.m_length);
        else
            std::memset(m_data.get() + other.m_length, 0, m_length - other.m_length);
    } else if (m_length != other.m_length) {
        return FALSE;
    }
    if (other.m_length != 0) std::memcpy(m_data.get(), other.m_data.get(), other.m_length);
    return TRUE;
}

BOOL CSeemElement::GetData(BYTE* destination, WORD count) const
{
    if (count > m_length) return FALSE;
    if (count != 0) std::memcpy(destination, m_data.get(), count);
    return TRUE;
}

void CSeemElement::Clear()
{
    if (m_length != 0) std::memset(m_data.get(), 0, m_length);
}

// Pointers obtained from Data() are invalid after this call.
void CSeemElement::Resize(WORD n)
{
    m_data = ZeroedBytes(n);
    m_length = n;
}

std::unique_ptr<BYTE[]> CSeemElement::GetDataCopy() const
{
    std::unique_ptr<BYTE[]> copy = ZeroedBytes(m_length);
    if (m_length != 0) std::memcpy(copy.get(), m_data.get(), m_length);
    return copy;
}

BOOL CSeemElement::ReadAt(BYTE* destination, WORD offset, WORD count) const
{
    if (static_cast<DWORD>(offset) + count > m_length) return FALSE;
    if (count != 0) std::memcpy(destination, m_data.get() + offset, count);
    return TRUE;
}

void CSeemElementString::Clear()
{
    CSeemElement::Clear();
    m_value.Empty();
}

CSeemElementRecord::CSeemElementRecord(WORD id, WORD length, int kind)
    : CSeemElement(id, length, kind), m_recordSize(length), m_recordCount(1)
{
}

void CSeemElementRecord::SetRecordSize(WORD size)
{
    const DWORD total = static_cast<DWORD>(size) * m_recordCount;
    // Thrown before any member changes, so the element stays as it was: 300 bytes times 219
    // records is 65700, too much for a WORD length.
    if (total > 0xFFFF) AfxThrowArchiveException(CArchiveException::badIndex);
    m_recordSize = size;
    Resize(static_cast<WORD>(total));
}

void CSeemElementRecord::ChangeRecordSize(WORD size)
{
    if (size == m_recordSize) return;
    const DWORD total = static_cast<DWORD>(size) * m_recordCount;
    // A total above 0xFFFF takes the same path as a failed allocation: the element is emptied and
    // the exception thrown.
    std::unique_ptr<BYTE[]> fresh(total <= 0xFFFF ? new (std::nothrow) BYTE[total]() : nullptr);
    if (!fresh) {
        m_recordSize = 0;
        m_recordCount = 0;
        Resize(0);
        AfxThrowArchiveException(CArchiveException::genericException);
    }
    const WORD kept = size < m_recordSize ? size : m_recordSize;
    // Each record moves to its new start. Going from 4 to 6 bytes, record 2 moves from offset 8 to
    // 12 and its last two bytes are zero. The copy must finish before Resize, which drops the old
    // bytes.
    for (WORD r = 0; r < m_recordCount; ++r)
        ReadAt(fresh.get() + static_cast<DWORD>(r) * size, static_cast<WORD>(r * m_recordSize), kept);
    Resize(static_cast<WORD>(total));
    WriteAt(fresh.get(), 0, static_cast<WORD>(total));
    // Set last because the loop needs the old size to find each record's source.
    m_recordSize = size;
}
