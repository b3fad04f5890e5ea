// Long-path file helpers: the "\\?\" forms, existence checks, file creation and module-folder INI reads.
#include "phonelib/detect/QTKFileUtil.h"

#include "platform/win/UniqueHandle.h"

#include <vector>

namespace {

// With this prefix Windows lifts the classic length limit but no longer resolves relative parts or
// forward slashes, so the path behind it must already be absolute.
constexpr const char kLongPrefix[] = "\\\\?\\";
constexpr const char kUncLongPrefix[] = "\\\\?\\UNC\\";
// Passed as the default value, so a missing key can be told from one that is present but empty.
constexpr const char kNotFound[] = "FAILED!";

// Searching backwards from position 0 compares only the start of the text. Case matters.
bool StartsWith(const CString& text, const char* prefix)
{
    return text.str().rfind(prefix, 0) == 0;
}

// Length of the part of a long path that is a drive or a share, which cannot be created.
int RootLength(const CString& longPath)
{
    // In "\\?\UNC\srv\share\a" the prefix takes 8 characters, the server ends at 11 and the share
    // at 17, so 17 is returned. With nothing after the share, the whole path is the root.
    if (StartsWith(longPath, kUncLongPrefix)) {
        int server = longPath.Find('\\', static_cast<int>(sizeof(kUncLongPrefix) - 1));
        int share = server < 0 ? -1 : longPath.Find('\\', server + 1);
        return share < 0 ? longPath.GetLength() : share;
    }
    return static_cast<int>(sizeof(kLongPrefix) - 1) + 2;  // "C:"
}

// Makes each folder that is followed by a backslash, parents first, because CreateDirectoryW adds
// only one level. For "\\?\C:\a\b\f.txt" the search starts at 7, past the root, and makes "a" and
// then "a\b"; the last part is left for the caller.
bool MakeFolders(const CString& longPath)
{
    for (int slash = longPath.Find('\\', RootLength(longPath) + 1); slash >= 0;
         slash = longPath.Find('\\', slash + 1)) {
        std::wstring folder = AnsiToWide(longPath.Left(slash));
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

// Reads <module folder><iniFileName>; false when the key is missing or there is no file name.
bool ReadModuleIni(const CString& section, const CString& key, const CString& iniFileName, CString& value)
{
    if (iniFileName.IsEmpty()) return false;
    // A value longer than 1023 characters is cut.
    std::vector<char> buffer(1024, '\0');
    GetPrivateProfileStringA(section, key, kNotFound, buffer.data(), static_cast<DWORD>(buffer.size()),
                             GetModuleFolder() + iniFileName);
    value = buffer.data();
    return value != kNotFound;
}

}  // namespace

CString CQTKFileUtil::MakeLongPath(const CString& path)
{
    if (path.IsEmpty() || StartsWith(path, kLongPrefix)) return path;  // "\\?\UNC\" begins with "\\?\" too
    // "\\srv\share\x" becomes "\\?\UNC\srv\share\x". Such a path is not resolved here, so
    // FileExists and CreateNewFile run GetFullPath first.
    if (StartsWith(path, "\\\\")) return kUncLongPrefix + path.Mid(2);
    CString full = GetFullPath(path);
    return full.IsEmpty() ? CString() : kLongPrefix + full;
}

CString CQTKFileUtil::GetFullPath(const CString& path)
{
    std::wstring wide = AnsiToWide(path);
    if (wide.empty()) return CString();
    // The first call returns the room needed with the closing zero, the second the length without
    // it. A second result as large as the room means the path grew in between, for example because
    // the current directory changed, and counts as failure.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return CString();
    std::vector<wchar_t> full(needed, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return CString();
    return WideToAnsi(full.data());
}

// Searches for the directory entry instead of opening the file, so a file locked by another
// program is still found. A folder counts as existing too. An exception while the path is being
// built gives false.
bool CQTKFileUtil::FileExists(const CString& path)
{
    try {
        CString full = GetFullPath(path);
        CString longPath = full.IsEmpty() ? CString() : MakeLongPath(full);
        if (longPath.IsEmpty()) return false;
        WIN32_FIND_DATAW found;
        UniqueFindHandle search(FindFirstFileW(AnsiToWide(longPath).c_str(), &found));
        return static_cast<bool>(search);
    } catch (...) {
        return false;
    }
}

CString CQTKFileUtil::WideToAnsi(const wchar_t* text)
{
    return WideToAnsiString(text);
}

CString CQTKFileUtil::GetModuleDirectory()
{
    // Room for the longest path Windows allows. A result that fills the buffer was cut and is
    // refused.
    std::vector<wchar_t> name(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0 || n >= name.size()) return CString();
    CString path = WideToAnsi(name.data());
    // The + 1 keeps the closing backslash, which lets callers append a file name directly.
    return path.Left(path.ReverseFind('\\') + 1);
}

CString CQTKFileUtil::GetCurrentDir()
{
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return CString();
    std::vector<wchar_t> dir(needed, L'\0');
    DWORD n = GetCurrentDirectoryW(needed, dir.data());
    // As in GetFullPath, a result that does not fit means the directory changed between the two
    // calls.
    return n == 0 || n >= needed ? CString() : WideToAnsi(dir.data());
}

// The existence test has to come first, because modeCreate would empty a file that is already
// there. The folders are made from the resolved path, since MakeFolders expects the prefixed
// absolute form. Folders made before a later failure stay.
bool CQTKFileUtil::CreateNewFile(const CString& path)
{
    if (path.IsEmpty() || FileExists(path)) return false;
    CString longPath = MakeLongPath(GetFullPath(path));
    if (longPath.IsEmpty() || !MakeFolders(longPath)) return false;
    CQTKLongPathFile file;
    return file.Open(AnsiToWide(path).c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
}

void CQTKLongPathFile::SetFilePath(const CString& path)
{
    m_strFileName = path;
}

bool CQTKLongPathFile::Open(const wchar_t* path, UINT openFlags, CFileException* error)
{
    ResetFile();
    CString name = CQTKFileUtil::WideToAnsi(path);
    // The long form is used only to open the handle. The stream is attached only once that has
    // worked.
    return OpenHandle(AnsiToWide(CQTKFileUtil::MakeLongPath(name)), name, openFlags, error) &&
           AttachStream(openFlags, error);
}

// The INI value is searched for the text, not the other way round: the value "x100,x200" matches
// "X100". A missing or empty value matches nothing.
bool IsVelmoModem(const CString& text, const CString& iniFileName)
{
    CString value;
    if (!ReadModuleIni("Velmo", "Modem", iniFileName, value) || value.IsEmpty()) return false;
    CString wanted = text;
    return value.MakeLower().Find(wanted.MakeLower()) >= 0;
}

// out is left unchanged when the key is missing. A key that is present but empty returns true with
// an empty string.
bool ReadModuleIniValue(const CString& section, const CString& key, CString& out, const CString& iniFileName)
{
    CString value;
    if (!ReadModuleIni(section, key, iniFileName, value)) return false;
    out = value.MakeLower();
    return true;
}
