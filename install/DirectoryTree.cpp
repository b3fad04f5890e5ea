// The installer's copies and deletions of files and folders.
#include "install/DirectoryTree.h"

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

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A link goes by itself: a folder link is removed as a folder, a file link as a file.
bool RemoveLink(const std::wstring& path, DWORD attributes)
{
    return IsFolder(attributes) ? RemoveDirectoryW(path.c_str()) != FALSE : DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

bool CopyOneFile(const std::wstring& sourceFolder, const std::wstring& targetFolder, const std::wstring& name)
{
    const std::wstring source = sourceFolder + L"\\" + name;
    const std::wstring target = targetFolder + L"\\" + name;
    SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool CopyDirectoryTree(const std::wstring& sourceFolder, const std::wstring& targetFolder)
{
    if (IsLink(GetFileAttributesW(targetFolder.c_str()))) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    if (!CreateDirectoryW(targetFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((sourceFolder + L"\\*.*").c_str(), &found));
    if (!find) return false;
    do {
        if (IsDots(found.cFileName)) continue;
        const std::wstring name = found.cFileName;
        bool copied = IsFolder(found.dwFileAttributes)
                          ? CopyDirectoryTree(sourceFolder + L"\\" + name, targetFolder + L"\\" + name)
                          : CopyOneFile(sourceFolder, targetFolder, name);
        if (!copied) return false;
    } while (FindNextFileW(find.get(), &found));
    return true;
}

bool DeleteDirectoryTree(const std::wstring& folder)
{
    const DWORD own = GetFileAttributesW(folder.c_str());
    if (IsLink(own)) return RemoveLink(folder, own);
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*.*").c_str(), &found));
    if (find) {
        do {
            if (IsDots(found.cFileName)) continue;
            const std::wstring path = folder + L"\\" + found.cFileName;
            bool deleted = false;
            if (IsLink(found.dwFileAttributes)) {
                deleted = RemoveLink(path, found.dwFileAttributes);
            } else if (IsFolder(found.dwFileAttributes)) {
                deleted = DeleteDirectoryTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                deleted = DeleteFileW(path.c_str()) != FALSE;
            }
            if (!deleted) return false;
        } while (FindNextFileW(find.get(), &found));
    }
    find.reset();
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

}  // namespace installer
