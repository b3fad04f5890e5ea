// One installer at a time for a program folder: two runs at once would put back each other's files and
// stop each other's service.
#pragma once

#include "platform/afx/AfxSync.h"

#include <windows.h>

#include <string>

namespace installer {

// The lock's name for a program folder: every spelling of one folder gives the same name.
std::string FolderRunLockName(const std::wstring& programFolder);

class FolderRunLock {
public:
    // Tries the program folder's lock without waiting. The lock lives in the machine-wide namespace
    // (only services and administrators make objects there), so that a run from another session or a
    // user's program cannot take it first.
    explicit FolderRunLock(const std::wstring& programFolder);
    FolderRunLock(const FolderRunLock&) = delete;
    FolderRunLock& operator=(const FolderRunLock&) = delete;

    // False while another run holds it, or when it could not be made.
    bool Held() const { return static_cast<bool>(m_try); }
    // Without the lock: ERROR_INSTALL_ALREADY_RUNNING when another run holds it, else CreateMutex's error.
    DWORD Error() const { return m_error; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    CMutex m_mutex;
    DWORD m_error;  // read right after the mutex was made
    CTryLock m_try;
};

}  // namespace installer
