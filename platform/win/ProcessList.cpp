// Running processes through the process-status functions and a Toolhelp snapshot, and the program
// file a process runs.
#include "platform/win/ProcessList.h"

#include "platform/win/UniqueHandle.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace platform {

std::vector<DWORD> EnumerateProcessIds()
{
    std::vector<DWORD> ids(1024);
    for (;;) {
        DWORD bytes = 0;
        DWORD room = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), room, &bytes)) return {};
        // A full buffer may have cut the list short: grow and ask again.
        if (bytes < room || ids.size() >= (1u << 20)) {
            ids.resize(bytes / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

std::wstring ProcessBaseName(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (process) {
        HMODULE first = nullptr;
        DWORD needed = 0;
        wchar_t name[MAX_PATH] = {};
        if (EnumProcessModules(process.get(), &first, sizeof(first), &needed) && first &&
            GetModuleBaseNameW(process.get(), first, name, MAX_PATH))
            return name;
    }
    // Another user's or an elevated process lets only its image name be queried.
    std::wstring path = ProcessImagePath(pid);
    return path.substr(path.find_last_of(L'\\') + 1);
}

namespace {

std::wstring ImagePathOf(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

}  // namespace

std::wstring ProcessImagePath(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return process ? ImagePathOf(process.get()) : std::wstring();
}

ProcessSnapshot::ProcessSnapshot()
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (snapshot && Process32FirstW(snapshot.get(), &entry)) {
        do m_entries.push_back({entry.th32ProcessID, entry.szExeFile});
        while (Process32NextW(snapshot.get(), &entry));
        return;
    }
    // Without a snapshot every process is a candidate.
    for (DWORD id : EnumerateProcessIds()) m_entries.push_back({id, std::wstring()});
}

bool ProcessSnapshot::Find(const wchar_t* baseName, DWORD* pid) const
{
    if (!baseName || !*baseName) return false;
    for (DWORD id : IdsNamed({baseName})) {
        if (EqualsNoCase(ProcessBaseName(id), baseName)) {
            if (pid) *pid = id;
            return true;
        }
    }
    return false;
}

std::vector<DWORD> ProcessSnapshot::IdsNamed(const std::vector<std::wstring>& names) const
{
    std::vector<DWORD> ids;
    for (const Entry& e : m_entries) {
        bool named = e.imageName.empty();
        for (const std::wstring& name : names) named = named || EqualsNoCase(e.imageName, name);
        if (named) ids.push_back(e.pid);
    }
    return ids;
}

bool FindProcessByName(const wchar_t* baseName, DWORD* pid)
{
    return ProcessSnapshot().Find(baseName, pid);
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

namespace {

// A short (8.3) name is another spelling of a long one ("UPDATE~1"): the part of the path that
// exists is spelled long, so that two spellings of one place compare equal. A file that is gone keeps
// its name, and its folder is spelled long all the same.
std::wstring LongSpelling(const std::wstring& full)
{
    if (full.size() < 3 || full[1] != L':') return full;
    std::wstring head = full;
    std::wstring tail;
    for (;;) {
        const DWORD n = GetLongPathNameW(head.c_str(), nullptr, 0);
        std::wstring spelled(n, L'\0');
        if (n && GetLongPathNameW(head.c_str(), spelled.data(), n) == n - 1) {
            spelled.resize(n - 1);
            return spelled + tail;
        }
        const size_t cut = head.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut < 3) return full;
        tail = head.substr(cut) + tail;
        head.resize(cut);
    }
}

std::wstring BaseName(const std::wstring& path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The names Windows may give a process of the file: its own and its short (8.3) one, as its image name
// is the name the file was opened by.
std::vector<std::wstring> ImageNamesOf(const std::wstring& path, const std::wstring& resolved)
{
    std::vector<std::wstring> names = {BaseName(resolved)};
    auto add = [&](const std::wstring& name) {
        for (const std::wstring& known : names)
            if (EqualsNoCase(known, name)) return;
        names.push_back(name);
    };
    add(BaseName(path));
    const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring spelled(n, L'\0');
    if (n && GetShortPathNameW(path.c_str(), spelled.data(), n) == n - 1) {
        spelled.resize(n - 1);
        add(BaseName(spelled));
    }
    return names;
}

}  // namespace

std::wstring ResolvedPath(const std::wstring& path)
{
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::wstring();
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    return LongSpelling(full);
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    if (a.empty() || b.empty()) return false;
    const std::wstring resolved = ResolvedPath(a);
    return !resolved.empty() && EqualsNoCase(resolved, ResolvedPath(b));
}

ProgramFile::Identity ProgramFile::IdentityOf(const std::wstring& path)
{
    if (path.empty()) return {};
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return {};
    return {true, info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, info.ftLastWriteTime};
}

// Whether a path lies on a local disk, by the device its drive letter stands for: reading the drive's
// link opens no file of it, so a share that no longer answers holds nothing. Each drive is asked once.
class ProgramFile::LocalDrives {
public:
    LocalDrives() { std::fill(std::begin(m_known), std::end(m_known), kUnknown); }

    bool Hold(const std::wstring& path)
    {
        const std::wstring p = path.rfind(L"\\\\?\\", 0) == 0 ? path.substr(4) : path;
        if (p.size() < 3 || p[1] != L':' || p[2] != L'\\') return false;  // a share's path among them
        return IsLocal(p[0], 0);
    }

private:
    bool IsLocal(wchar_t letter, int depth)
    {
        letter = towupper(letter);
        if (letter < L'A' || letter > L'Z') return false;
        signed char& known = m_known[letter - L'A'];
        if (known == kUnknown) {
            const wchar_t drive[] = {letter, L':', L'\0'};
            wchar_t device[MAX_PATH] = {};
            const std::wstring target = QueryDosDeviceW(drive, device, MAX_PATH) ? device : L"";
            // A substituted drive ("\??\C:\folder") is as local as the drive it stands for.
            const bool substituted = target.size() >= 6 && target.rfind(L"\\??\\", 0) == 0 && target[5] == L':';
            known = target.rfind(L"\\Device\\HarddiskVolume", 0) == 0 ||
                    (substituted && depth < 4 && IsLocal(target[4], depth + 1));
        }
        return known > 0;
    }

    static constexpr signed char kUnknown = -1;
    signed char m_known[26];
};

ProgramFile::ProgramFile(const std::wstring& path)
    : m_resolved(ResolvedPath(path)),
      m_identity(IdentityOf(path)),
      m_names(m_resolved.empty() ? std::vector<std::wstring>() : ImageNamesOf(path, m_resolved))
{
}

bool ProgramFile::IsOwnName(const std::wstring& imagePath) const
{
    const std::wstring name = BaseName(imagePath);
    for (const std::wstring& own : m_names)
        if (EqualsNoCase(name, own)) return true;
    return false;
}

bool ProgramFile::Runs(const std::wstring& imagePath, LocalDrives& drives) const
{
    if (imagePath.empty() || m_resolved.empty()) return false;
    const bool ownName = IsOwnName(imagePath);
    // The path first: it opens nothing, and the folder's own program started by this spelling is told
    // without its file.
    if (ownName && EqualsNoCase(ResolvedPath(imagePath), m_resolved)) return true;
    if (!m_identity.known) return false;
    if (!ownName) {
        WIN32_FILE_ATTRIBUTE_DATA seen{};
        if (!drives.Hold(imagePath) || !GetFileAttributesExW(imagePath.c_str(), GetFileExInfoStandard, &seen) ||
            ((static_cast<ULONGLONG>(seen.nFileSizeHigh) << 32) | seen.nFileSizeLow) != m_identity.size ||
            CompareFileTime(&seen.ftLastWriteTime, &m_identity.written) != 0)
            return false;
    }
    return m_identity.SameFile(IdentityOf(imagePath));
}

bool ProgramFile::IsImage(const std::wstring& imagePath) const
{
    LocalDrives drives;
    return Runs(imagePath, drives);
}

template <typename Keep>
std::vector<RunningProcess> ProgramFile::Scan(bool all, Keep keep) const
{
    std::vector<RunningProcess> found;
    if (m_resolved.empty()) return found;
    LocalDrives drives;
    for (DWORD pid : EnumerateProcessIds()) {
        RunningProcess running{pid, {}, UniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))};
        if (!running.process) continue;
        running.imagePath = ImagePathOf(running.process.get());
        if (!keep(running.imagePath, drives)) continue;
        found.push_back(std::move(running));
        if (!all) break;
    }
    return found;
}

std::vector<RunningProcess> ProgramFile::ScanRunning(bool all) const
{
    return Scan(all, [this](const std::wstring& image, LocalDrives& drives) { return Runs(image, drives); });
}

bool ProgramFile::FindRunning(DWORD* pid, std::wstring* imagePath) const
{
    std::vector<RunningProcess> first = ScanRunning(false);
    if (first.empty()) return false;
    if (pid) *pid = first.front().pid;
    if (imagePath) *imagePath = std::move(first.front().imagePath);
    return true;
}

std::vector<RunningProcess> ProgramFile::Running() const
{
    return ScanRunning(true);
}

std::vector<RunningProcess> ProgramFile::UntoldNamesakes() const
{
    return Scan(true, [this](const std::wstring& image, LocalDrives& drives) {
        return IsOwnName(image) && !Runs(image, drives) && !IdentityOf(image).known;
    });
}

DWORD MainThreadId(DWORD pid)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Thread32First(snapshot.get(), &entry)) return 0;
    DWORD first = 0;
    ULONGLONG earliest = ~0ull;
    do {
        if (entry.th32OwnerProcessID != pid) continue;
        // One whose times cannot be read counts as made last: of none, the list's first is kept.
        UniqueHandle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        FILETIME created{}, exited{}, kernel{}, user{};
        const ULONGLONG at = thread && GetThreadTimes(thread.get(), &created, &exited, &kernel, &user)
                                 ? (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime
                                 : ~0ull;
        if (!first || at < earliest) {
            first = entry.th32ThreadID;
            earliest = at;
        }
    } while (Thread32Next(snapshot.get(), &entry));
    return first;
}

std::wstring ModuleFilePath(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::wstring ParentFolder(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace platform
