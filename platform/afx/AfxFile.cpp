// CFile and CStdioFile: OS file handles with the class library's open flags, and a C stream on top.
#include "platform/afx/AfxFile.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <iterator>

namespace {

struct OsErrorCause {
    LONG osError;
    int cause;
};

const OsErrorCause kOsErrorCauses[] = {
    {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
    {ERROR_PATH_NOT_FOUND, CFileException::badPath},
    {ERROR_INVALID_NAME, CFileException::badPath},
    {ERROR_BAD_PATHNAME, CFileException::badPath},
    {ERROR_INVALID_DRIVE, CFileException::badPath},
    {ERROR_FILENAME_EXCED_RANGE, CFileException::badPath},
    {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
    {ERROR_ACCESS_DENIED, CFileException::accessDenied},
    {ERROR_WRITE_PROTECT, CFileException::accessDenied},
    {ERROR_NETWORK_ACCESS_DENIED, CFileException::accessDenied},
    {ERROR_FILE_EXISTS, CFileException::accessDenied},
    {ERROR_ALREADY_EXISTS, CFileException::accessDenied},
    {ERROR_INVALID_HANDLE, CFileException::invalidFile},
    {ERROR_CURRENT_DIRECTORY, CFileException::removeCurrentDir},
    {ERROR_CANNOT_MAKE, CFileException::directoryFull},
    {ERROR_SEEK, CFileException::badSeek},
    {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
    {ERROR_CRC, CFileException::hardIO},
    {ERROR_SECTOR_NOT_FOUND, CFileException::hardIO},
    {ERROR_WRITE_FAULT, CFileException::hardIO},
    {ERROR_READ_FAULT, CFileException::hardIO},
    {ERROR_GEN_FAILURE, CFileException::hardIO},
    {ERROR_NOT_READY, CFileException::hardIO},
    {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
    {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
    {ERROR_DISK_FULL, CFileException::diskFull},
    {ERROR_HANDLE_DISK_FULL, CFileException::diskFull},
    {ERROR_HANDLE_EOF, CFileException::endOfFile},
};

void Fill(CFileException* error, LONG osError, int cause, const CString& name)
{
    if (!error) return;
    error->m_lOsError = osError;
    error->m_cause = cause;
    error->m_strFileName = name;
}

}  // namespace

int CFileException::OsErrorToException(LONG osError)
{
    for (const OsErrorCause& row : kOsErrorCauses)
        if (row.osError == osError) return row.cause;
    return osError == NO_ERROR ? none : genericException;
}

int CFileException::ErrnoToException(int errnoValue)
{
    switch (errnoValue) {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case EACCES:
            return accessDenied;
        case EMFILE:
            return tooManyOpenFiles;
        case EBADF:
            return invalidFile;
        case ENOSPC:
            return diskFull;
        default:
            return genericException;
    }
}

CFile::CreateArgs CFile::CreateArgsFor(UINT openFlags)
{
    CreateArgs args{};
    switch (openFlags & 3) {
        case modeRead:
            args.access = GENERIC_READ;
            break;
        case modeWrite:
            args.access = GENERIC_WRITE;
            break;
        case modeReadWrite:
            args.access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            args.access = 0;
            break;
    }
    switch (openFlags & 0x70) {
        case shareDenyWrite:
            args.share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            args.share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            args.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            args.share = 0;
            break;  // exclusive and compatibility
    }
    if (!(openFlags & modeCreate))
        args.disposition = OPEN_EXISTING;
    else
        args.disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    return args;
}

CFile::~CFile()
{
    if (m_bCloseOnDelete) Abort();
}

void CFile::ResetFile()
{
    Abort();
    m_bCloseOnDelete = false;
    m_strFileName.Empty();
}

bool CFile::OpenHandle(const std::wstring& osPath, const CString& name, UINT openFlags, CFileException* error)
{
    CreateArgs args = CreateArgsFor(openFlags);
    HANDLE h = osPath.empty() ? INVALID_HANDLE_VALUE
                              : CreateFileW(osPath.c_str(), args.access, args.share, nullptr, args.disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        LONG osError = osPath.empty() ? ERROR_BAD_PATHNAME : static_cast<LONG>(GetLastError());
        Fill(error, osError, CFileException::OsErrorToException(osError), name);
        return false;
    }
    m_hFile = h;
    m_bCloseOnDelete = true;
    m_strFileName = name;
    return true;
}

bool CFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    ResetFile();
    return OpenHandle(AnsiToWide(fileName), fileName, openFlags, error);
}

bool CFile::Flush()
{
    return IsOpen() && FlushFileBuffers(m_hFile);
}

bool CFile::Close()
{
    bool ok = !IsOpen() || CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = false;
    return ok;
}

void CFile::Abort()
{
    if (IsOpen()) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = false;
}

void CFile::SetFilePath(const CString& path)
{
    m_strFileName = path;
}

UINT CFile::Read(void* buffer, UINT count)
{
    DWORD got = 0;
    if (!IsOpen() || !ReadFile(m_hFile, buffer, count, &got, nullptr)) return 0;
    return got;
}

bool CFile::Write(const void* buffer, UINT count)
{
    DWORD written = 0;
    return IsOpen() && WriteFile(m_hFile, buffer, count, &written, nullptr) && written == count;
}

CStdioFile::~CStdioFile()
{
    // The base destructor cannot reach this class's Abort, so the stream is closed here.
    if (m_bCloseOnDelete) Abort();
}

CString CStdioFile::StreamModeFor(UINT openFlags)
{
    CString mode;
    if (openFlags & modeCreate)
        mode = (openFlags & modeNoTruncate) ? "a" : "w";
    else if (openFlags & modeWrite)
        mode = "a";
    else
        mode = "r";
    bool plus = mode == "r" ? (openFlags & modeReadWrite) != 0 : (openFlags & modeWrite) == 0;
    if (plus) mode += '+';
    mode += (openFlags & typeBinary) ? 'b' : 't';
    return mode;
}

bool CStdioFile::AttachStream(UINT openFlags, CFileException* error)
{
    CString mode = StreamModeFor(openFlags);
    int fdFlags = (openFlags & typeBinary) ? _O_BINARY : _O_TEXT;
    if ((openFlags & 3) == modeRead) fdFlags |= _O_RDONLY;
    // A stream opened with "a" on an existing handle still starts at offset 0; only the descriptor's
    // append flag makes every write go to the end.
    if (mode[0] == 'a') fdFlags |= _O_APPEND;
    _doserrno = 0;
    errno = 0;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_hFile), fdFlags);
    FILE* stream = fd >= 0 ? _fdopen(fd, mode) : nullptr;
    if (stream) {
        m_pStream = stream;
        return true;
    }
    LONG osError = static_cast<LONG>(_doserrno);
    int cause = osError ? CFileException::OsErrorToException(osError) : CFileException::ErrnoToException(errno);
    Fill(error, osError, cause, m_strFileName);
    if (fd >= 0) {
        _close(fd);  // closes the OS handle with it
        m_hFile = INVALID_HANDLE_VALUE;
    }
    Abort();
    return false;
}

bool CStdioFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    ResetFile();
    return OpenHandle(AnsiToWide(fileName), fileName, openFlags, error) && AttachStream(openFlags, error);
}

bool CStdioFile::WriteString(const char* text)
{
    return m_pStream && text && std::fputs(text, m_pStream) >= 0;
}

bool CStdioFile::ReadString(CString& line)
{
    line.Empty();
    if (!m_pStream) return false;
    char chunk[512];
    bool any = false;
    while (std::fgets(chunk, sizeof(chunk), m_pStream)) {
        any = true;
        CString piece(chunk);
        int length = piece.GetLength();
        if (length > 0 && piece[length - 1] == '\n') {
            line += piece.Left(length - 1);
            return true;
        }
        line += piece;
    }
    return any;
}

bool CStdioFile::Flush()
{
    return m_pStream && std::fflush(m_pStream) == 0;
}

bool CStdioFile::Close()
{
    if (!m_pStream) return CFile::Close();
    bool ok = std::fclose(m_pStream) == 0;  // closes the descriptor and the OS handle
    m_pStream = nullptr;
    m_hFile = INVALID_HANDLE_VALUE;
    m_bCloseOnDelete = false;
    return ok;
}

void CStdioFile::Abort()
{
    if (m_pStream) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
        m_hFile = INVALID_HANDLE_VALUE;
    }
    CFile::Abort();
}
