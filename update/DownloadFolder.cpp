// The per-user download folder and safe file names from server addresses.
#include "update/DownloadFolder.h"

#include <string>

namespace {

std::wstring Wide(const CString& s)
{
    return AnsiToWide(s);
}

// A folder and what is in it. A link (junction or symbolic link) is removed itself: what it points to
// is never entered.
bool RemoveTree(const std::wstring& folder, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(folder.c_str()) != 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path, found.dwFileAttributes);
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // The results of the deletions above are not kept: anything left inside makes this call fail,
    // and that reports it.
    return RemoveDirectoryW(folder.c_str()) != 0;
}

}  // namespace

CString DownloadRoot(const UpdateEnvironment& env)
{
    return env.DownloadBase() + "\\HalvaneTemp";
}

CString CreateRunFolder(const UpdateEnvironment& env)
{
    CString root = DownloadRoot(env);
    // The result is ignored because the root may exist already. If it cannot be made, the attempts
    // below fail and the caller gets an empty string.
    CreateDirectoryW(Wide(root).c_str(), nullptr);
    // Process id, tick count and attempt number give a name such as run-4711-98000-0. A name
    // already taken only leads to the next attempt.
    for (int attempt = 0; attempt < 16; ++attempt) {
        CString folder;
        folder.Format("%s\\run-%lu-%llu-%d", root.GetString(), GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), attempt);
        // Only a folder this call created is used: one planted beforehand is never taken over.
        if (CreateDirectoryW(Wide(folder).c_str(), nullptr)) return folder;
    }
    return CString();
}

BOOL RemoveRunFolders(const UpdateEnvironment& env)
{
    std::wstring root = Wide(DownloadRoot(env));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + L"\\run-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return TRUE;
    bool all = true;
    do {
        // RemoveTree stands left of &&, so it runs for every folder even after one has failed.
        // Plain files matching run-* are left alone.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            all = RemoveTree(root + L"\\" + found.cFileName, found.dwFileAttributes) && all;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return all ? TRUE : FALSE;
}

CString UrlLastSegment(const CString& url)
{
    // The query is cut first because it may hold a '/' of its own: "a/Setup.exe?p=x/y" gives
    // "Setup.exe". An address ending in '/' gives an empty string.
    CString path = url.SpanExcluding("?#");
    int slash = path.ReverseFind('/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

// The double-dot test looks at the characters kept so far, not at the raw text, so "a.%.b" becomes
// "a.b" once the '%' is dropped. When nothing is left, the name is "download".
CString SafeFileName(const CString& url)
{
    CString raw = UrlLastSegment(url);
    CString name;
    for (int i = 0; i < raw.GetLength(); ++i) {
        char c = raw[i];
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!allowed) continue;
        if (c == '.' && !name.IsEmpty() && name[name.GetLength() - 1] == '.') continue;  // no ".."
        name += c;
    }
    name.TrimLeft(".");
    return name.IsEmpty() ? CString("download") : name;
}

// Reads the segment before any reduction: "a.MSI" counts, a bare "msi" without a dot does not.
bool IsMsiAddress(const CString& url)
{
    CString segment = UrlLastSegment(url);
    int dot = segment.ReverseFind('.');
    return dot >= 0 && segment.Mid(dot + 1).CompareNoCase("msi") == 0;
}
