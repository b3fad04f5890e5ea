// The installer's undo: copies of what an update replaces, and putting them back.
#include "install/InstallBackup.h"

#include "install/DirectoryTree.h"

#include <windows.h>

namespace installer {
namespace {

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

bool Copy(const std::wstring& from, const std::wstring& to, const std::wstring& name, bool folder)
{
    if (!MakeParents(to, name)) return false;
    return folder ? CopyDirectoryTree(from + L"\\" + name, to + L"\\" + name) : CopyOneFile(from, to, name);
}

bool Remove(const std::wstring& path, bool folder)
{
    if (!Exists(path)) return true;
    if (folder) return DeleteDirectoryTree(path);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

InstallBackup::InstallBackup(std::wstring target, std::wstring store)
    : m_target(std::move(target)), m_store(std::move(store))
{
    Discard();
}

bool InstallBackup::Keep(const std::wstring& name, bool folder)
{
    for (const Entry& e : m_entries)
        if (e.name == name) return true;  // the first copy is what was there
    const bool existed = Exists(m_target + L"\\" + name);
    if (existed && (!CreateDirectoryW(m_store.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS))
        return false;
    if (existed && !Copy(m_target, m_store, name, folder)) return false;
    m_entries.push_back({name, folder, existed});
    return true;
}

bool InstallBackup::PutBack(const InstallLog& log)
{
    bool whole = true;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const std::wstring path = m_target + L"\\" + it->name;
        // A folder goes first so that nothing of the update stays in it; a file is copied over.
        bool back = (it->folder || !it->existed) ? Remove(path, it->folder) : true;
        back = back && (!it->existed || Copy(m_store, m_target, it->name, it->folder));
        log.Write(back ? "Put back %s" : "Could not put back %s", Narrow(it->name).c_str());
        whole = whole && back;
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
    if (Exists(m_store)) DeleteDirectoryTree(m_store);
}

}  // namespace installer
