// The installer's copies and deletions of files and folders.
#include "install/DirectoryTree.h"

#include "install/HaltPoint.h"
#include "platform/win/UniqueHandle.h"

namespace installer {
namespace {

bool IsDots(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsLinkAt(const std::wstring& path)
{
    return IsLink(GetFileAttributesW(path.c_str()));
}

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty()) return name;
    return name.empty() ? folder : folder + L"\\" + name;
}

bool Refused()
{
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
}

// Tells the walk's caller of an entry that failed; the failure's own error stays the last error.
bool Failed(const TreeFailure* failed, const std::wstring& name, DWORD error = GetLastError())
{
    if (failed && *failed) (*failed)(name);
    SetLastError(error);
    return false;
}

bool GoesOn(const TreeFailure* failed)
{
    return failed && *failed;
}

// A link goes by itself: a folder link is removed as a folder, a file link as a file.
bool RemoveLink(const std::wstring& path, DWORD attributes)
{
    return IsFolder(attributes) ? RemoveDirectoryW(path.c_str()) != FALSE : DeleteFileW(path.c_str()) != FALSE;
}

// A copy on the disk before anything relies on it: a record that names it, or the deletion of what it
// replaces, never outlives a copy that a power cut left short. A read-only copy opens for writing only
// without that attribute, and gets it back.
bool FlushToDisk(const std::wstring& path)
{
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const DWORD writable = attributes & kSettable & ~FILE_ATTRIBUTE_READONLY;
    if (readOnly && !SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL)) return false;
    bool flushed = false;
    {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        flushed = file && FlushFileBuffers(file.get());
    }
    const DWORD error = GetLastError();
    if (readOnly && !SetFileAttributesW(path.c_str(), attributes & kSettable)) return false;
    SetLastError(error);
    return flushed;
}

struct CopyRules {
    bool asIs;                  // attributes kept, as the backup needs; else the update's rule for sources
    const TreeFailure* failed;  // none: the first failure ends the copy
};

// source\relative into target\relative, entries named relative to the tops.
bool CopyTree(const std::wstring& source, const std::wstring& target, const std::wstring& relative,
              const CopyRules& rules)
{
    const std::wstring from = Join(source, relative);
    const std::wstring to = Join(target, relative);
    if (IsLinkAt(from) || IsLinkAt(to)) return Failed(rules.failed, relative, ERROR_CANT_ACCESS_FILE);
    if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Failed(rules.failed, relative);
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((from + L"\\*.*").c_str(), &found));
    if (!find) return Failed(rules.failed, relative);
    bool whole = true;
    do {
        if (IsDots(found.cFileName)) continue;
        const std::wstring name = Join(relative, found.cFileName);
        bool copied = false;
        if (IsLink(found.dwFileAttributes))
            copied = Failed(rules.failed, name, ERROR_CANT_ACCESS_FILE);
        else if (IsFolder(found.dwFileAttributes))
            copied = CopyTree(source, target, name, rules);
        else
            copied = (rules.asIs ? CopyFileAsIs(Join(source, name), Join(target, name))
                                 : CopyOneFile(source, target, name)) ||
                     Failed(rules.failed, name);
        if (!copied) {
            whole = false;
            if (!GoesOn(rules.failed)) return false;
        }
    } while (FindNextFileW(find.get(), &found));
    return whole;
}

// top\relative and everything in it, entries named relative to top.
bool DeleteTree(const std::wstring& top, const std::wstring& relative, const TreeFailure* failed)
{
    const std::wstring path = Join(top, relative);
    const DWORD own = GetFileAttributesW(path.c_str());
    if (IsLink(own)) return RemoveLink(path, own) || Failed(failed, relative);
    bool whole = true;
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((path + L"\\*.*").c_str(), &found));
    if (find) {
        do {
            if (IsDots(found.cFileName)) continue;
            const std::wstring name = Join(relative, found.cFileName);
            const std::wstring entry = Join(top, name);
            bool deleted = false;
            if (IsLink(found.dwFileAttributes)) {
                deleted = RemoveLink(entry, found.dwFileAttributes) || Failed(failed, name);
            } else if (IsFolder(found.dwFileAttributes)) {
                deleted = DeleteTree(top, name, failed);
            } else {
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                deleted = DeleteFileW(entry.c_str()) || Failed(failed, name);
            }
            if (!deleted) {
                whole = false;
                if (!GoesOn(failed)) return false;
            }
        } while (FindNextFileW(find.get(), &found));
    }
    find.reset();
    return RemoveDirectoryW(path.c_str()) ? whole : Failed(failed, relative);
}

std::wstring LinkBelow(const std::wstring& top, const std::wstring& relative)
{
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((Join(top, relative) + L"\\*.*").c_str(), &found));
    if (!find) return {};
    do {
        if (IsDots(found.cFileName)) continue;
        const std::wstring name = Join(relative, found.cFileName);
        if (IsLink(found.dwFileAttributes)) return name;
        if (IsFolder(found.dwFileAttributes)) {
            std::wstring link = LinkBelow(top, name);
            if (!link.empty()) return link;
        }
    } while (FindNextFileW(find.get(), &found));
    return {};
}

}  // namespace

bool CopyOneFile(const std::wstring& sourceFolder, const std::wstring& targetFolder, const std::wstring& name)
{
    const std::wstring source = sourceFolder + L"\\" + name;
    const std::wstring target = targetFolder + L"\\" + name;
    if (IsLinkAt(source)) return Refused();
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return false;
    // On the disk before the record says "finished" and the old copies go. Only a best effort: a file
    // another program holds without write sharing (a scanner) is in place all the same.
    FlushToDisk(target);
    HaltPoint("copy");
    return true;
}

bool CopyDirectoryTree(const std::wstring& sourceFolder, const std::wstring& targetFolder)
{
    return CopyTree(sourceFolder, targetFolder, L"", {false, nullptr});
}

bool DeleteDirectoryTree(const std::wstring& folder)
{
    return DeleteTree(folder, L"", nullptr);
}

std::wstring FindLink(const std::wstring& folder, const std::wstring& name)
{
    // Every folder on the way first: a link there takes the rest of the name somewhere else.
    for (size_t end = name.find_first_of(L"\\/");; end = name.find_first_of(L"\\/", end + 1)) {
        const std::wstring part = name.substr(0, end);
        const DWORD attributes = GetFileAttributesW(Join(folder, part).c_str());
        if (IsLink(attributes)) return part;
        if (end == std::wstring::npos)
            return attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes) ? LinkBelow(folder, part)
                                                                                 : std::wstring();
    }
}

bool CopyFileAsIs(const std::wstring& source, const std::wstring& target)
{
    if (IsLinkAt(source) || IsLinkAt(target)) return Refused();
    return CopyFileW(source.c_str(), target.c_str(), FALSE) && FlushToDisk(target);
}

bool CopyTreeAsIs(const std::wstring& sourceFolder, const std::wstring& targetFolder, const TreeFailure& failed)
{
    return CopyTree(sourceFolder, targetFolder, L"", {true, &failed});
}

bool DeleteTreeGoingOn(const std::wstring& folder, const TreeFailure& failed)
{
    return DeleteTree(folder, L"", &failed);
}

}  // namespace installer
