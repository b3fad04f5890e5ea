// The program folder's run lock: a named mutex, its name made from the folder's resolved path.
#include "install/FolderRunLock.h"

#include "install/InstallerSettings.h"

#include <cstdint>
#include <cstdio>

namespace installer {

std::string FolderRunLockName(const std::wstring& programFolder)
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
    char name[64];
    std::snprintf(name, sizeof(name), "Global\\HlvnInstall.%016llx", static_cast<unsigned long long>(hash));
    return name;
}

// Abandoned counts as held: the run that held it was ended from outside, and its backup tells the rest.
FolderRunLock::FolderRunLock(const std::wstring& programFolder)
    : m_name(FolderRunLockName(programFolder)),
      m_mutex(false, m_name.c_str()),
      m_error(m_mutex.Handle() ? ERROR_INSTALL_ALREADY_RUNNING : GetLastError()),
      m_try(m_mutex, 0)
{
}

}  // namespace installer
