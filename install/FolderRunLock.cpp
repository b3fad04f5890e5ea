// The program folder's run lock: a file of the folder held without sharing.
#include "install/FolderRunLock.h"

namespace installer {

std::wstring RunLockPath(const std::wstring& programFolder)
{
    return programFolder + L"\\HlvnInstall.lock";
}

// Read, write and delete access: any other opener that could read, change or remove the file meets the
// share mode. A link of that name is opened itself, so the deletion never reaches what it points to
// (under Wine a Unix link to a file is the file it points to).
FolderRunLock::FolderRunLock(const std::wstring& programFolder) : m_path(RunLockPath(programFolder))
{
    m_file.reset(CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    if (m_file) return;
    const DWORD error = GetLastError();
    m_error = error == ERROR_SHARING_VIOLATION ? ERROR_INSTALL_ALREADY_RUNNING : error;
}

}  // namespace installer
