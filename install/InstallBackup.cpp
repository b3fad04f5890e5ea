// The installer's undo: copies of what an update replaces, and putting them back.
#include "install/InstallBackup.h"

#include "install/AdminOnlyAccess.h"
#include "install/DirectoryTree.h"
#include "install/HaltPoint.h"
#include "install/InstallerSettings.h"
#include "platform/win/ProcessList.h"
#include "platform/win/UniqueHandle.h"
#include "platform/win/Win32Failure.h"

#include <windows.h>

#include <algorithm>

namespace installer {
namespace {

constexpr wchar_t kStoreName[] = L"HlvnInstall.backup";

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

bool MakeFolder(const std::wstring& folder, SECURITY_ATTRIBUTES* security = nullptr)
{
    return CreateDirectoryW(folder.c_str(), security) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Nobody but administrators and the system may open the store or what it keeps: a user who could read
// a kept copy could hold it open without sharing its deletion, and each run would then stop at the
// backup it cannot complete.
bool MakeStore(const std::wstring& store)
{
    const UniqueSecurityDescriptor sd = AdministratorsOnly(true);
    if (!sd) return false;
    SECURITY_ATTRIBUTES own{sizeof(own), sd.get(), FALSE};
    return MakeFolder(store, &own);
}

// The folders that name\ has inside root, made when missing: the first that could not be made, or "".
std::wstring MakeParents(const std::wstring& root, const std::wstring& name)
{
    for (size_t at = name.find_first_of(L"\\/"); at != std::wstring::npos; at = name.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = root + L"\\" + name.substr(0, at);
        if (!MakeFolder(folder)) return folder;
    }
    return {};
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

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The full paths of what a folder holds.
std::vector<std::wstring> Children(const std::wstring& folder)
{
    std::vector<std::wstring> children;
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!find) return children;
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
            children.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(find.get(), &found));
    return children;
}

}  // namespace

InstallBackup::InstallBackup(std::wstring target, std::wstring update, const InstallLog& log, PutBackRetries retries)
    : m_target(std::move(target)),
      m_update(std::move(update)),
      m_store(m_update + L"\\" + kStoreName),
      m_log(log),
      m_retries(retries)
{
}

std::wstring InstallBackup::Place(size_t index) const
{
    return m_store + L"\\" + std::to_wstring(index);
}

bool InstallBackup::Failed(const std::string& what, const char* call, const std::wstring& path) const
{
    const DWORD error = GetLastError();
    m_log.Write("Could not %s: %s", what.c_str(),
                platform::Win32FailureLine(call, Narrow(path).c_str(), error).c_str());
    SetLastError(error);
    return false;
}

bool InstallBackup::Record(const std::string& what)
{
    const char* call = WriteBackupRecord(m_store, m_record);
    return !call || Failed(what, call, BackupRecordPath(m_store));
}

bool InstallBackup::Keep(const std::wstring& name, bool folder)
{
    const std::string what = "back up " + Narrow(name);
    const size_t index = m_record.entries.size();
    const std::wstring from = m_target + L"\\" + name;
    const BackupEntry entry{name, folder, Exists(from)};
    // The store has its record before anything is copied into it: one without a record is an earlier
    // installer's, or holds nothing.
    if (index == 0 && !MakeStore(m_store)) return Failed(what, "CreateDirectory", m_store);
    if (index == 0 && !Record(what)) return false;
    // Each entry keeps its copy apart, so a name kept again or inside a kept folder never overwrites
    // an earlier copy; putting back the last first then ends with what was there before the update.
    if (entry.existed) {
        const std::wstring place = Place(index);
        const std::wstring to = place + L"\\" + name;
        if (!MakeFolder(place)) return Failed(what, "CreateDirectory", place);
        const std::wstring parent = MakeParents(place, name);
        if (!parent.empty()) return Failed(what, "CreateDirectory", parent);
        if (!(folder ? CopyTreeAsIs(from, to) : CopyFileAsIs(from, to)))
            return Failed(what, folder ? "CopyTree" : "CopyFile", to);
    }
    HaltPoint("backup");
    // Only once the record has the entry may the update replace it.
    m_record.entries.push_back(entry);
    if (Record(what)) return true;
    m_record.entries.pop_back();
    return false;
}

bool InstallBackup::PutBack(size_t index) const
{
    const BackupEntry& entry = m_record.entries[index];
    const std::wstring path = m_target + L"\\" + entry.name;
    const std::wstring kept = Place(index) + L"\\" + entry.name;
    if (entry.existed && !Exists(kept)) {  // its copy is gone: what stands there now is all there is
        m_log.Write("Could not put back %s", Narrow(entry.name).c_str());
        return false;
    }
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
        m_log.Write("Could not put back %s", Narrow(Join(entry.name, name)).c_str());
        back = false;
    }
    if (back) m_log.Write("Put back %s", Narrow(entry.name).c_str());
    return back;
}

bool InstallBackup::PutBackOnce() const
{
    bool whole = true;
    for (size_t i = m_record.entries.size(); i-- > 0;) {
        whole = PutBack(i) && whole;
        HaltPoint("putback");
    }
    return whole;
}

bool InstallBackup::PutBack()
{
    if (m_record.entries.empty() && !Exists(m_store)) return true;  // the backup could not even begin
    // Every pass goes over every entry, the last first, so that a name kept twice still ends as its
    // first copy had it.
    bool whole = PutBackOnce();
    for (int i = 0; !whole && i < m_retries.times; ++i) {
        Sleep(m_retries.pauseMs);
        m_log.Write("Put back again, i = %d", i);
        whole = PutBackOnce();
    }
    if (!whole) {
        m_log.Write("The old files stay in %s", Narrow(m_store).c_str());
        return false;
    }
    // Until the record says so, a run ended during the deletion would put back from copies half gone.
    m_record.state = BackupState::PutBack;
    return Record("record the put-back") && Discard();
}

void InstallBackup::Finish()
{
    // When the record cannot say so, the copies stay under a record that says "copying": the next run
    // puts them back and updates again.
    m_record.state = BackupState::Finished;
    if (!Record("record the finished update")) return;
    HaltPoint("finished");
    Discard();
}

bool InstallBackup::Discard()
{
    const std::wstring record = BackupRecordPath(m_store);
    bool whole = true;
    // The record goes last: until every copy went, it says they may go.
    for (const std::wstring& child : Children(m_store)) {
        if (child == record) continue;
        whole = (IsFolder(child) ? DeleteDirectoryTree(child) : RemoveFile(child)) && whole;
        HaltPoint("discard");
    }
    whole = whole && (!Exists(record) || RemoveFile(record)) && RemoveDirectoryW(m_store.c_str());
    m_record = {};
    if (!whole) m_log.Write("Could not delete %s", Narrow(m_store).c_str());
    return whole;
}

bool InstallBackup::StoreHoldsCopies() const
{
    const std::vector<std::wstring> children = Children(m_store);
    return std::any_of(children.begin(), children.end(), IsFolder);
}

// The record's names are held to the rule the INI's are: one that names the update's own files, the
// backup itself or a place outside the program folder is not one this installer wrote.
bool InstallBackup::NamesAreReplaceable(const BackupRecord& record) const
{
    for (const BackupEntry& e : record.entries) {
        if (IsReplaceableName(m_target, m_update, e.name)) continue;
        m_log.Write("Refused \"%s\" in the backup's record: not a name an update may replace", Narrow(e.name).c_str());
        return false;
    }
    return true;
}

// What a link points to is not the installer's: nothing is read, put back or deleted through one.
bool InstallBackup::StoreHoldsNoLink() const
{
    const std::wstring link = FindLink(m_update, kStoreName);
    if (link.empty()) return true;
    m_log.Write("Refused the backup %s: \"%s\" is a link", Narrow(m_store).c_str(), Narrow(link).c_str());
    return false;
}

bool InstallBackup::JudgeEarlier()
{
    m_earlier = Earlier::None;
    m_record = {};
    if (!Exists(m_store)) return true;
    const std::string store = Narrow(m_store);
    if (!StoreHoldsNoLink()) return false;
    BackupRecord record;
    if (ReadBackupRecord(m_store, record) && NamesAreReplaceable(record)) {
        m_record = std::move(record);
        m_earlier = Earlier::Recorded;
        return true;
    }
    if (StoreHoldsCopies()) {
        m_log.Write("%s has no record this installer can read", store.c_str());
        return false;
    }
    m_earlier = Earlier::Unrecorded;
    return true;
}

bool InstallBackup::CompleteEarlier()
{
    // A link made while the service and the tray program were ending would take the deletion elsewhere.
    if (m_earlier != Earlier::None && !StoreHoldsNoLink()) return false;
    const std::string store = Narrow(m_store);
    switch (m_earlier) {
        case Earlier::None:
            return true;
        case Earlier::Unrecorded:
            m_log.Write("An earlier update kept nothing: %s is deleted", store.c_str());
            return Discard();
        case Earlier::Recorded:
            break;
    }
    switch (m_record.state) {
        case BackupState::Finished:
            m_log.Write("An earlier update was in place: its backup %s is deleted", store.c_str());
            return Discard();
        case BackupState::PutBack:
            m_log.Write("An earlier update was put back: its backup %s is deleted", store.c_str());
            return Discard();
        case BackupState::Copying:
            break;
    }
    m_log.Write("An earlier update did not finish: what it replaced comes back from %s", store.c_str());
    return PutBack();
}

size_t InstallBackup::FirstEntryHolding(const std::wstring& resolved) const
{
    for (size_t i = 0; i < m_record.entries.size(); ++i) {
        const BackupEntry& e = m_record.entries[i];
        const std::wstring entry = ResolvedPath(m_target + L"\\" + e.name);
        if (platform::EqualsNoCase(entry, resolved) || (e.folder && IsStrictlyInside(resolved, entry))) return i;
    }
    return m_record.entries.size();
}

bool InstallBackup::IsOldOrNew(const std::wstring& name) const
{
    const std::wstring path = m_target + L"\\" + name;
    if (SameBytes(path, m_update + L"\\" + name)) return true;
    // A finished update left only new files, a put-back only old ones; on the way, the first entry that
    // holds the name kept it as it was before the update.
    if (m_record.state != BackupState::Copying) return true;
    const std::wstring resolved = ResolvedPath(path);
    const size_t i = FirstEntryHolding(resolved);
    if (i == m_record.entries.size()) return true;  // no entry replaced it
    const BackupEntry& e = m_record.entries[i];
    if (!e.existed) return !Exists(path);
    const std::wstring entry = ResolvedPath(m_target + L"\\" + e.name);
    return SameBytes(Place(i) + L"\\" + e.name + resolved.substr(entry.size()), path);
}

bool InstallBackup::MakeWhole(const std::wstring& name)
{
    if (IsOldOrNew(name)) return true;
    const size_t i = FirstEntryHolding(ResolvedPath(m_target + L"\\" + name));
    const bool oldKept = i < m_record.entries.size() && !m_record.entries[i].folder && m_record.entries[i].existed;
    if (oldKept && PutBack(i) && IsOldOrNew(name)) return true;
    if (!CopyFileAsIs(m_update + L"\\" + name, m_target + L"\\" + name)) {
        m_log.Write("Copy %s failed", Narrow(name).c_str());
        return false;
    }
    m_log.Write("Copied %s from the update: no old copy came back", Narrow(name).c_str());
    return IsOldOrNew(name);
}

}  // namespace installer
