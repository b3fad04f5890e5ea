// Running processes through the process-status functions and a Toolhelp snapshot.
#include "platform/win/ProcessList.h"

#include "platform/win/UniqueHandle.h"

#include <psapi.h>
#include <tlhelp32.h>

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

std::wstring ProcessImagePath(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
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
    for (const Entry& e : m_entries) {
        if (!e.imageName.empty() && !EqualsNoCase(e.imageName, baseName)) continue;
        if (EqualsNoCase(ProcessBaseName(e.pid), baseName)) {
            if (pid) *pid = e.pid;
            return true;
        }
    }
    return false;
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

std::wstring CanonicalPath(const std::wstring& path)
{
    std::wstring full(32768, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    std::wstring longer(32768, L'\0');
    n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n == 0 || n >= longer.size()) return full;  // a file that is gone keeps its full form
    longer.resize(n);
    return longer;
}

}  // namespace

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    if (a.empty() || b.empty()) return false;
    return EqualsNoCase(CanonicalPath(a), CanonicalPath(b));
}

namespace {

struct FileIdentity {
    bool known = false;
    DWORD volume = 0;
    ULONGLONG index = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::wstring& path)
{
    if (path.empty()) return {};
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return {};
    return {true, info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::wstring BaseName(const std::wstring& path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    const FileIdentity first = IdentityOf(a);
    return first.known && first == IdentityOf(b);
}

bool ProgramFileRuns(const std::wstring& path, DWORD* pid)
{
    const FileIdentity program = IdentityOf(path);
    const std::wstring name = BaseName(path);
    for (DWORD id : EnumerateProcessIds()) {
        const std::wstring image = ProcessImagePath(id);
        if (image.empty()) continue;
        const FileIdentity running = program.known ? IdentityOf(image) : FileIdentity{};
        if (running.known ? running == program : EqualsNoCase(BaseName(image), name)) {
            if (pid) *pid = id;
            return true;
        }
    }
    return false;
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
