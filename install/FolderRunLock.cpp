// The program folder's run lock: a named mutex, its name made from the folder's resolved path.
#include "install/FolderRunLock.h"

#include "install/InstallerSettings.h"

#include <cstdint>
#include <cstdio>

namespace installer {

std::wstring FolderRunLockName(const std::wstring& programFolder)
{
    std::wstring path = ResolvedPath(programFolder);
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    // A path is too long for an object name and holds backslashes: its hash stands for it (FNV-1a,
    // fixed, so that installers of every version agree).
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, sizeof(name) / sizeof(name[0]), L"Global\\HlvnInstall.%016llx",
             static_cast<unsigned long long>(hash));
    return name;
}

FolderRunLock::FolderRunLock(const std::wstring& programFolder) : m_name(FolderRunLockName(programFolder))
{
    m_mutex.reset(CreateMutexW(nullptr, FALSE, m_name.c_str()));
    if (!m_mutex) {
        m_error = GetLastError();
        return;
    }
    // Abandoned: the run that held it was ended from outside; its backup tells the rest.
    const DWORD waited = WaitForSingleObject(m_mutex.get(), 0);
    m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    m_error = m_held ? ERROR_SUCCESS : ERROR_INSTALL_ALREADY_RUNNING;
}

FolderRunLock::~FolderRunLock()
{
    if (m_held) ReleaseMutex(m_mutex.get());
}

}  // namespace installer
