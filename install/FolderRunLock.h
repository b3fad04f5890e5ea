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
    // Tries the program folder's lock without waiting: its file in the folder, opened for reading and
    // writing without sharing. The file is made once, with an access list of its own that lets in only
    // administrators and the system, and is never deleted: no other user can open it to read, write or
    // delete it, so none can take part in its share mode or leave it pending deletion. Every spelling
    // of the folder reaches the one file. The lock goes with the last handle on it: the run's, and
    // those of the programs the run starts (they inherit it), also when the run is ended from outside.
    // A file of that name whose access list lets others in (an earlier installer's) is moved aside and
    // deleted, and a new one made; one that is no plain file of the folder (a folder, a link) is refused.
    explicit FolderRunLock(const std::wstring& programFolder);
    FolderRunLock(const FolderRunLock&) = delete;
    FolderRunLock& operator=(const FolderRunLock&) = delete;

    bool Held() const { return static_cast<bool>(m_file); }
    // The held file, for the run's children to inherit (platform::CreateProcessInheritingOnly).
    HANDLE Handle() const { return m_file.get(); }
    // Without the lock: ERROR_INSTALL_ALREADY_RUNNING while another run holds it, else the error of
    // what stands in its way; and the log's one line that says which.
    DWORD Error() const { return m_error; }
    const std::string& Refusal() const { return m_refusal; }
    // With the lock: a line for the log when a left-over file was replaced, else empty.
    const std::string& Note() const { return m_note; }

private:
    // Again: a left-over was replaced; Moving: what stands in the way may be passing (its refusal kept).
    enum class Try { Done, Again, Moving };
    Try TakeOnce(bool mayReplace);
    Try Moved(DWORD error, Try refused);
    Try Replace(HANDLE entry, bool mayReplace);
    Try AnotherRunHolds();
    Try Refuse(DWORD error, std::string line);
    Try Failed(const char* call, const std::wstring& object, DWORD error);

    std::wstring m_folder;
    std::wstring m_path;
    std::wstring m_expected;  // the file's own final path, as GetFinalPathNameByHandle spells it
    UniqueHandle m_file;
    DWORD m_error = ERROR_SUCCESS;
    std::string m_refusal;
    std::string m_note;
};

}  // namespace installer
