// The class library's file classes: CFile on an OS handle, CStdioFile with a C stream on that handle.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <cstdio>

// Why an open failed. A record the caller passes in and reads; these classes never throw it.
class CFileException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    int m_cause = none;
    LONG m_lOsError = -1;
    CString m_strFileName;

    static int OsErrorToException(LONG osError);
    static int ErrnoToException(int errnoValue);
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    // What CreateFileW is given for a set of open flags.
    struct CreateArgs {
        DWORD access;
        DWORD share;
        DWORD disposition;
    };
    static CreateArgs CreateArgsFor(UINT openFlags);

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False on failure, with the record filled when one is given.
    virtual bool Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
    // Commits what was written; false on a write error.
    virtual bool Flush();
    // Closes the file; false when the last buffered write failed. The object is closed either way.
    virtual bool Close();
    // Closes without reporting anything.
    virtual void Abort();
    virtual void SetFilePath(const CString& path);
    // Bytes read from the current position; 0 at the end of the file or on an error.
    virtual UINT Read(void* buffer, UINT count);
    // False when not every byte was written.
    virtual bool Write(const void* buffer, UINT count);
    const CString& GetFilePath() const { return m_strFileName; }
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    bool m_bCloseOnDelete = false;
    CString m_strFileName;

protected:
    // Back to the state of a new object; whatever was open is closed first.
    void ResetFile();
    // Creates the OS file at osPath; on success holds it under the given name.
    bool OpenHandle(const std::wstring& osPath, const CString& name, UINT openFlags, CFileException* error);
};

class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    ~CStdioFile() override;

    bool Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;
    // Writes the text as it is (a '\n' becomes a line break in text mode); false on a write error.
    bool WriteString(const char* text);
    // The next line without its break; false at the end of the file or on an error.
    bool ReadString(CString& line);
    bool Flush() override;
    bool Close() override;
    void Abort() override;

    // The C stream mode for a set of open flags ("rt", "a+t", "wb", ...).
    static CString StreamModeFor(UINT openFlags);

    FILE* m_pStream = nullptr;

protected:
    // Puts a C stream on the handle just opened; on failure the file is aborted.
    bool AttachStream(UINT openFlags, CFileException* error);
};
