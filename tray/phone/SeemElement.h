// SEEM elements: one numbered data item of a phone (or one Qualcomm NV item) held in memory, with
// its display name, and saved and loaded in the class library's archive format.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/afx/AfxArchive.h"
#include "platform/afx/AfxObject.h"
#include "platform/afx/AfxString.h"

// Display names by key: the element id, or 50000 + item number for an NV item. Built once per
// process, whichever thread asks first; "" for keys it does not hold.
CString SeemElementName(WORD key);
constexpr WORD kSeemNvNameBase = 50000;

class CSeemElement : public CObject {
    DECLARE_DYNAMIC(CSeemElement)
public:
    static constexpr DWORD kMagic = 0x20020927;
    static constexpr int kNvItemKind = 1;

    CSeemElement(WORD id, WORD length, int kind);
    ~CSeemElement() override;
    CSeemElement(const CSeemElement&) = delete;
    CSeemElement& operator=(const CSeemElement&) = delete;

    // A failed check of a load throws CArchiveException* with cause badIndex; what was read stays.
    void Serialize(CArchive& ar) override;
    // False (and nothing changed) when offset + count exceeds the length.
    virtual BOOL WriteAt(const BYTE* source, WORD offset, WORD count);
    // Zeroes the whole data, then copies count bytes to its start; false when count exceeds the length.
    virtual BOOL SetData(const BYTE* source, WORD count);
    virtual BOOL CopyFrom(const CSeemElement& other);
    virtual BOOL GetData(BYTE* destination, WORD count) const;
    virtual void Clear();
    // New zero-filled data of n bytes.
    virtual void Resize(WORD n);

    const CString& GetName() const { return m_name; }
    WORD GetId() const { return m_id; }
    void SetId(WORD id) { m_id = id; }
    WORD GetLength() const { return m_length; }
    bool IsNvItem() const { return m_nvItem != 0; }
    const BYTE* Data() const { return m_data.get(); }
    std::unique_ptr<BYTE[]> GetDataCopy() const;
    BOOL ReadAt(BYTE* destination, WORD offset, WORD count) const;

protected:
    // The recent-call lists grow and shrink with what they are given.
    static bool IsRecentCallList(WORD id) { return id == 56 || id == 57; }

private:
    void Store(CArchive& ar) const;
    void Load(CArchive& ar);
    bool AcceptsStoredId(WORD stored) const;
    void LoadData(CArchive& ar, WORD storedLength);

    WORD m_id;
    CString m_name;
    BYTE m_nvItem;
    std::unique_ptr<BYTE[]> m_data;
    WORD m_length;
};

class CSeemElementBlock : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementBlock)
public:
    using CSeemElement::CSeemElement;
    ~CSeemElementBlock() override = default;
};

class CSeemElementString : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementString)
public:
    static constexpr DWORD kMagic = 0x20030219;

    using CSeemElement::CSeemElement;
    ~CSeemElementString() override = default;
    void Serialize(CArchive& ar) override;
    void Clear() override;

    const CString& GetValue() const { return m_value; }
    void SetValue(const CString& value) { m_value = value; }

private:
    CString m_value;
};

class CSeemElementValue : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementValue)
public:
    using CSeemElement::CSeemElement;
};

class CSeemElementState : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementState)
public:
    static constexpr DWORD kMagic = 0x20020928;

    using CSeemElement::CSeemElement;
    void Serialize(CArchive& ar) override;

private:
    BYTE m_first = 0;
    BYTE m_second = 0;
};

class CSeemElementRecord : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementRecord)
public:
    static constexpr DWORD kMagic = 0x20030219;

    // One record of the whole length.
    CSeemElementRecord(WORD id, WORD length, int kind);
    void Serialize(CArchive& ar) override;

    WORD GetRecordSize() const { return m_recordSize; }
    WORD GetRecordCount() const { return m_recordCount; }
    // Size stored, data resized (and zeroed) to size x count.
    void SetRecordSize(WORD size);
    // Keeps each record's first min(old, new) bytes; an allocation that fails empties the element
    // and throws CArchiveException*.
    void ChangeRecordSize(WORD size);

private:
    void ConvertRecords(WORD storedSize, WORD storedCount);

    WORD m_recordSize;
    WORD m_recordCount;
};

class CSeemElementAvail : public CSeemElement {
    DECLARE_DYNAMIC(CSeemElementAvail)
public:
    using CSeemElement::CSeemElement;
};

class CSeemElementAvailPUB : public CSeemElementAvail {
    DECLARE_DYNAMIC(CSeemElementAvailPUB)
public:
    using CSeemElementAvail::CSeemElementAvail;
};
