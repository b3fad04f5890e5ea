// One installer at a time for a program folder: two runs at once would put back each other's files and
// stop each other's service.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace installer {

class FolderRunLock {
public:
    // Tries the program folder's lock without waiting. The lock lives in the machine-wide namespace
    // (only services and administrators make objects there), so that a run from another session or a
    // user's program cannot take it first.
    explicit FolderRunLock(const std::wstring& programFolder);
    ~FolderRunLock();
    FolderRunLock(const FolderRunLock&) = delete;
    FolderRunLock& operator=(const FolderRunLock&) = delete;

    // False while another run holds it (or when it could not be made: the Win32 error in Error()).
    bool Held() const { return m_held; }
    DWORD Error() const { return m_error; }
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
    UniqueHandle m_mutex;
    bool m_held = false;
    DWORD m_error = ERROR_SUCCESS;
};

// The lock's name for a program folder: every spelling of one folder gives the same name.
std::wstring FolderRunLockName(const std::wstring& programFolder);

}  // namespace installer
