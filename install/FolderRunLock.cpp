// The program folder's run lock: a file of the folder that only administrators may open, held
// without sharing.
#include "install/FolderRunLock.h"

#include "install/AdminOnlyAccess.h"
#include "install/InstallLog.h"
#include "platform/win/ProcessList.h"
#include "platform/win/Win32Failure.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

namespace installer {
namespace {

constexpr wchar_t kLockName[] = L"HlvnInstall.lock";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A left-over that another run moves aside is held only while that run renames and deletes it.
constexpr DWORD kLooks = 40;
constexpr DWORD kLookPauseMs = 25;
// Read and write: no other opener that reads or writes passes the share mode. Delete: a left-over
// can be moved aside through the same handle.
constexpr DWORD kLockAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
// A link of the lock's name is opened itself, never what it points to (Windows' links; under Wine a
// Unix link to a file is still followed, which the final path tells).
constexpr DWORD kEntryItself = FILE_FLAG_OPEN_REPARSE_POINT;

enum class Entry { Ours, OthersMayOpen, Folder, Link };

std::wstring Shown(const std::wstring& finalPath)
{
    return finalPath.rfind(L"\\\\?\\", 0) == 0 ? finalPath.substr(4) : finalPath;
}

Entry Judge(HANDLE entry, const std::wstring& expected)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!platform::EqualsNoCase(FinalPath(entry), expected) || !GetFileInformationByHandle(entry, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Entry::Link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Entry::Folder;
    return LetsOnlyAdministratorsIn(entry) ? Entry::Ours : Entry::OthersMayOpen;
}

// The file under a name of its own in the same folder, by its handle, so that nothing but what was
// judged moves. The name must be a whole NT path: Wine takes a bare one as relative to the current
// folder.
bool RenameTo(HANDLE file, const std::wstring& finalPath)
{
    const std::wstring target = L"\\??\\" + Shown(finalPath);
    const size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<BYTE> info(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, target.data(), bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, info.data(), static_cast<DWORD>(info.size())) != FALSE;
}

// A read-only file is made deletable first, as a left-over that others could change may have been made.
bool DeleteByHandle(HANDLE file)
{
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
        if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof(gone)) != FALSE;
}

}  // namespace

std::wstring RunLockPath(const std::wstring& programFolder)
{
    return programFolder + L"\\" + kLockName;
}

FolderRunLock::FolderRunLock(const std::wstring& programFolder)
    : m_folder(programFolder), m_path(RunLockPath(programFolder))
{
    UniqueHandle folder(CreateFileW(programFolder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        Failed("CreateFile", programFolder, GetLastError());
        return;
    }
    const std::wstring folderPath = FinalPath(folder.get());
    if (folderPath.empty()) {
        Failed("GetFinalPathNameByHandle", programFolder, GetLastError());
        return;
    }
    m_expected = folderPath + L"\\" + kLockName;
    // A left-over that was replaced is gone from the name: the next try makes the file anew. One that
    // another run is moving aside is held, or gone, for a moment only: it is looked at again before the
    // refusal stands, and meanwhile that run has made the lock it holds.
    bool mayReplace = true;
    for (DWORD look = 1;; ++look) {
        m_error = ERROR_SUCCESS;
        m_refusal.clear();
        const Try tried = TakeOnce(mayReplace);
        if (tried == Try::Done || (tried == Try::Moving && look >= kLooks)) return;
        if (tried == Try::Again)
            mayReplace = false;
        else
            Sleep(kLookPauseMs);
    }
}

FolderRunLock::Try FolderRunLock::TakeOnce(bool mayReplace)
{
    const UniqueSecurityDescriptor sd = AdministratorsOnly();
    if (!sd) return Failed("ConvertStringSecurityDescriptorToSecurityDescriptor", m_path, GetLastError());
    SECURITY_ATTRIBUTES own{sizeof(own), sd.get(), FALSE};
    // Made new only where nothing of that name is: under Wine a dangling Unix link would have what it
    // points to made.
    UniqueHandle file(
        CreateFileW(m_path.c_str(), kLockAccess, 0, &own, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kEntryItself, nullptr));
    if (file) {
        m_file = std::move(file);
        return Try::Done;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) {
        file.reset(CreateFileW(m_path.c_str(), kLockAccess, 0, nullptr, OPEN_EXISTING, kEntryItself, nullptr));
        if (!file) error = GetLastError();
    }
    if (file) {
        if (Judge(file.get(), m_expected) != Entry::Ours) return Replace(file.get(), mayReplace);
        m_file = std::move(file);
        return Try::Done;
    }
    // Not had: looked at without reading or writing it, which no share mode stops.
    const UniqueHandle look(CreateFileW(m_path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, kEntryItself | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!look) {
        const DWORD gone = GetLastError();
        return Moved(gone, Failed("CreateFile", m_path, error));
    }
    const Entry seen = Judge(look.get(), m_expected);
    if (seen == Entry::Folder || seen == Entry::Link) return Replace(look.get(), mayReplace);
    if (seen == Entry::Ours)
        return error == ERROR_SHARING_VIOLATION ? AnotherRunHolds() : Moved(error, Failed("CreateFile", m_path, error));
    // One that others may open may be held by anyone: it is moved aside while they hold it, when they
    // let it be deleted.
    const UniqueHandle held(CreateFileW(m_path.c_str(),
                                        DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                        nullptr, OPEN_EXISTING, kEntryItself, nullptr));
    if (held) return Replace(held.get(), mayReplace);
    error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return Moved(error, Failed("CreateFile", m_path, error));
    Refuse(ERROR_SHARING_VIOLATION, "Not started: another program holds " + Narrow(m_path) +
                                        ", whose access list lets other users in: close that program");
    return Try::Moving;
}

// The file went from the name between two looks: another run moved it aside.
FolderRunLock::Try FolderRunLock::Moved(DWORD error, Try refused)
{
    return error == ERROR_FILE_NOT_FOUND ? Try::Moving : refused;
}

// Only an administrator's program can hold a file that lets nobody else in: another run.
FolderRunLock::Try FolderRunLock::AnotherRunHolds()
{
    return Refuse(ERROR_INSTALL_ALREADY_RUNNING, "Not started: another installer runs for " + Narrow(m_folder) +
                                                     " (it holds " + Narrow(kLockName) + ")");
}

// Only a plain file of the folder is replaced: a folder may hold anyone's files, and a link's target
// is not ours to move.
FolderRunLock::Try FolderRunLock::Replace(HANDLE entry, bool mayReplace)
{
    const std::wstring where = FinalPath(entry);
    switch (Judge(entry, m_expected)) {
        case Entry::Ours:
            return AnotherRunHolds();  // made anew by another run meanwhile, which holds it
        case Entry::Folder:
            return Refuse(ERROR_ALREADY_EXISTS,
                          "Not started: " + Narrow(m_path) + " is a folder, not the installer's lock file: remove it");
        case Entry::Link: {
            const std::string target = where.empty() || platform::EqualsNoCase(where, m_expected)
                                           ? std::string()
                                           : " to " + Narrow(Shown(where));
            return Refuse(ERROR_ALREADY_EXISTS, "Not started: " + Narrow(m_path) + " is a link" + target +
                                                    ", not the installer's lock file: remove the link");
        }
        case Entry::OthersMayOpen:
            break;
    }
    if (!mayReplace)
        return Refuse(ERROR_ALREADY_EXISTS,
                      "Not started: " + Narrow(m_path) + " came back with an access list that lets other users in");
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(entry, &info);
    wchar_t suffix[32] = {};
    std::swprintf(suffix, 32, L".%08lx%08lx.old", info.nFileIndexHigh, info.nFileIndexLow);
    const std::wstring aside = m_expected + suffix;
    if (!RenameTo(entry, aside)) return Failed("SetFileInformationByHandle", m_path, GetLastError());
    m_note = "Replaced " + Narrow(m_path) + ": its access list let other users in";
    // Pending while other programs hold it, then gone; under its new name it is in nobody's way.
    if (!DeleteByHandle(entry))
        m_note += "; the old file stays as " +
                  platform::Win32FailureLine("DeleteFile", Narrow(Shown(aside)).c_str(), GetLastError());
    return Try::Again;
}

FolderRunLock::Try FolderRunLock::Refuse(DWORD error, std::string line)
{
    m_error = error;
    m_refusal = std::move(line);
    return Try::Done;
}

FolderRunLock::Try FolderRunLock::Failed(const char* call, const std::wstring& object, DWORD error)
{
    return Refuse(error, platform::Win32FailureLine(call, Narrow(object).c_str(), error));
}

}  // namespace installer
