// The installer's undo: copies of what an update replaces, and putting them back.
#include "install/InstallBackup.h"

#include "install/DirectoryTree.h"
#include "install/HaltPoint.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <algorithm>

namespace installer {
namespace {

DWORD Attributes(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}

bool Exists(const std::wstring& path)
{
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    return name.empty() ? folder : folder + L"\\" + name;
}

// The folders that name\ has inside root, made when missing.
bool MakeParents(const std::wstring& root, const std::wstring& name)
{
    for (size_t at = name.find_first_of(L"\\/"); at != std::wstring::npos; at = name.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = root + L"\\" + name.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

bool MakeFolder(const std::wstring& folder)
{
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

UniqueHandle OpenForReading(const std::wstring& path)
{
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool SameBytes(const std::wstring& a, const std::wstring& b)
{
    UniqueHandle first = OpenForReading(a);
    UniqueHandle second = OpenForReading(b);
    LARGE_INTEGER firstSize{}, secondSize{};
    if (!first || !second || !GetFileSizeEx(first.get(), &firstSize) || !GetFileSizeEx(second.get(), &secondSize) ||
        firstSize.QuadPart != secondSize.QuadPart)
        return false;
    std::vector<char> one(64 * 1024), two(one.size());
    for (;;) {
        DWORD n1 = 0, n2 = 0;
        if (!ReadFile(first.get(), one.data(), static_cast<DWORD>(one.size()), &n1, nullptr) ||
            !ReadFile(second.get(), two.data(), static_cast<DWORD>(two.size()), &n2, nullptr) || n1 != n2)
            return false;
        if (n1 == 0) return true;
        if (!std::equal(one.begin(), one.begin() + n1, two.begin())) return false;
    }
}

// Whether what stands at a place is what the backup kept for it: a file held open cannot be copied
// back, but one that was never replaced is already as it was.
bool AsKept(const std::wstring& kept, const std::wstring& path)
{
    const DWORD a = Attributes(kept);
    const DWORD b = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES || b == INVALID_FILE_ATTRIBUTES || ((a | b) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (a & FILE_ATTRIBUTE_DIRECTORY) != (b & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return (a & FILE_ATTRIBUTE_DIRECTORY) || SameBytes(kept, path);
}

bool RemoveFile(const std::wstring& path)
{
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

InstallBackup::InstallBackup(std::wstring target, std::wstring store)
    : m_target(std::move(target)), m_store(std::move(store))
{
}

bool InstallBackup::Keep(const std::wstring& name, bool folder)
{
    // Each entry keeps its copy apart, so a name kept again or inside a kept folder never overwrites
    // an earlier copy; putting back the last first then ends with what was there before the update.
    Entry entry{name, m_store + L"\\" + std::to_wstring(m_entries.size()), folder, Exists(m_target + L"\\" + name)};
    if (entry.existed) {
        if (!MakeFolder(m_store) || !MakeFolder(entry.kept) || !MakeParents(entry.kept, name)) return false;
        const std::wstring from = m_target + L"\\" + name;
        const std::wstring to = entry.kept + L"\\" + name;
        if (!(folder ? CopyTreeAsIs(from, to) : CopyFileAsIs(from, to))) return false;
    }
    HaltPoint("backup");
    m_entries.push_back(std::move(entry));
    return true;
}

bool InstallBackup::PutBack(const Entry& entry, const InstallLog& log) const
{
    const std::wstring path = m_target + L"\\" + entry.name;
    const std::wstring kept = entry.kept + L"\\" + entry.name;
    std::vector<std::wstring> doubtful;  // relative to the entry's name
    const TreeFailure note = [&](const std::wstring& name) {
        if (std::find(doubtful.begin(), doubtful.end(), name) == doubtful.end()) doubtful.push_back(name);
    };
    // A folder is emptied first, so that nothing of the update stays in it; a file is copied over.
    if (entry.folder && Exists(path)) DeleteTreeGoingOn(path, note);
    if (entry.existed && entry.folder) CopyTreeAsIs(kept, path, note);
    if (entry.existed && !entry.folder && !CopyFileAsIs(kept, path)) note(L"");
    if (!entry.existed && !entry.folder && Exists(path) && !RemoveFile(path)) note(L"");
    bool back = true;
    for (const std::wstring& name : doubtful) {
        if (entry.existed && AsKept(Join(kept, name), Join(path, name))) continue;
        log.Write("Could not put back %s", Narrow(Join(entry.name, name)).c_str());
        back = false;
    }
    if (back) log.Write("Put back %s", Narrow(entry.name).c_str());
    return back;
}

bool InstallBackup::PutBack(const InstallLog& log)
{
    bool whole = true;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        whole = PutBack(*it, log) && whole;
        HaltPoint("putback");
    }
    m_entries.clear();
    if (whole)
        Discard();
    else
        log.Write("The old files stay in %s", Narrow(m_store).c_str());
    return whole;
}

void InstallBackup::Discard()
{
    std::vector<std::wstring> places;
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((m_store + L"\\*").c_str(), &found));
    if (find) {
        do {
            if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) places.push_back(found.cFileName);
        } while (FindNextFileW(find.get(), &found));
    }
    find.reset();
    for (const std::wstring& place : places) {
        DeleteDirectoryTree(m_store + L"\\" + place);
        HaltPoint("discard");
    }
    RemoveDirectoryW(m_store.c_str());
}

}  // namespace installer
