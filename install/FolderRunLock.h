// One installer at a time for a program folder: two runs at once would put back each other's files and
// stop each other's service.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace installer {

// The lock's file in the program folder: no update may name it.
std::wstring RunLockPath(const std::wstring& programFolder);

class FolderRunLock {
public:
    // Tries the program folder's lock without waiting: its file in the folder, opened without sharing
    // and deleted when closed. Only who may make files in the folder can take it; every spelling of
    // the folder (short names, another drive, a link, a share) reaches the one file, whose share mode
    // decides; and the lock goes with its holder's handle, also when that run is ended from outside.
    // A file left behind that nobody holds (a power cut) is taken as it is.
    explicit FolderRunLock(const std::wstring& programFolder);
    FolderRunLock(const FolderRunLock&) = delete;
    FolderRunLock& operator=(const FolderRunLock&) = delete;

    bool Held() const { return static_cast<bool>(m_file); }
    // Without the lock: ERROR_INSTALL_ALREADY_RUNNING while another run holds it, else CreateFile's error.
    DWORD Error() const { return m_error; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    UniqueHandle m_file;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace installer
