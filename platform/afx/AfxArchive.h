// The class library's archive: values saved to and loaded from a file in its little-endian layout,
// with its counted-string form; and a file held in memory.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/afx/AfxFile.h"
#include "platform/afx/AfxString.h"

// Thrown by pointer (throw new CArchiveException(cause)); the catcher calls Delete.
class CArchiveException {
public:
    enum Cause {
        none,
        genericException,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
    };

    explicit CArchiveException(int cause = none) : m_cause(cause) {}
    virtual ~CArchiveException() = default;
    void Delete() { delete this; }

    int m_cause;
};

[[noreturn]] void AfxThrowArchiveException(int cause);

// A growable file in memory, read and written from one position.
class CMemFile : public CFile {
public:
    CMemFile() = default;
    CMemFile(const BYTE* data, UINT size) : m_bytes(data, data + size) {}

    UINT Read(void* buffer, UINT count) override;
    bool Write(const void* buffer, UINT count) override;
    void SeekToBegin() { m_position = 0; }
    UINT GetLength() const { return static_cast<UINT>(m_bytes.size()); }
    const std::vector<BYTE>& Contents() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
    size_t m_position = 0;
};

// Reads or writes straight through to its file. A load that runs out of bytes throws endOfFile, a
// failed write genericException.
class CArchive {
public:
    enum Mode : UINT { store = 0, load = 1 };

    CArchive(CFile* file, UINT mode) : m_pFile(file), m_mode(mode) {}
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return (m_mode & load) == 0; }
    bool IsLoading() const { return (m_mode & load) != 0; }
    CFile* GetFile() const { return m_pFile; }

    void Write(const void* buffer, UINT count);
    // Exactly count bytes, or endOfFile.
    void Read(void* buffer, UINT count);

    CArchive& operator<<(BYTE value) { return WriteLE(value, 1); }
    CArchive& operator<<(WORD value) { return WriteLE(value, 2); }
    CArchive& operator<<(DWORD value) { return WriteLE(value, 4); }
    CArchive& operator<<(LONG value) { return WriteLE(static_cast<DWORD>(value), 4); }
    CArchive& operator<<(const CString& value);
    CArchive& operator>>(BYTE& value);
    CArchive& operator>>(WORD& value);
    CArchive& operator>>(DWORD& value);
    CArchive& operator>>(LONG& value);
    CArchive& operator>>(CString& value);

private:
    CArchive& WriteLE(DWORD value, UINT size);
    DWORD ReadLE(UINT size);

    CFile* m_pFile;
    UINT m_mode;
};
