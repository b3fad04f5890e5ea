// HlvnInstall.ini reading and the checks of the names it gives.
#include "install/InstallerSettings.h"

#include "install/FolderRunLock.h"

namespace installer {

std::vector<std::wstring> ReadIniSection(const std::wstring& iniPath, const wchar_t* section)
{
    std::vector<wchar_t> buffer(260);
    for (;;) {
        DWORD n = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), iniPath.c_str());
        // size - 2 is the call's sign that the section did not fit.
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 22)) break;
        buffer.assign(buffer.size() * 2, L'\0');
    }
    std::vector<std::wstring> lines;
    for (const wchar_t* line = buffer.data(); *line; line += wcslen(line) + 1) lines.push_back(line);
    return lines;
}

const wchar_t* ServiceSectionFor(DWORD major, DWORD minor)
{
    return major < 5 || (major == 5 && minor == 0) ? L"SERVICE_W2K_EXE" : L"SERVICE_EXE";
}

namespace {

std::wstring FirstLine(const std::wstring& iniPath, const wchar_t* section)
{
    std::vector<std::wstring> lines = ReadIniSection(iniPath, section);
    return lines.empty() ? std::wstring() : lines.front();
}

DWORD ReadTiming(const std::wstring& iniPath, const wchar_t* key, DWORD value)
{
    return GetPrivateProfileIntW(L"Timing", key, static_cast<INT>(value), iniPath.c_str());
}

}  // namespace

InstallerSettings ReadInstallerSettings(const std::wstring& iniPath, const wchar_t* serviceSection)
{
    InstallerSettings s;
    s.logFlag = static_cast<int>(GetPrivateProfileIntW(L"General", L"LogFlag", 1, iniPath.c_str()));
    s.serviceSection = serviceSection;
    s.serviceFile = FirstLine(iniPath, serviceSection);
    s.appFile = FirstLine(iniPath, L"APP_EXE");
    s.files = ReadIniSection(iniPath, L"File");
    s.directories = ReadIniSection(iniPath, L"Directory");
    s.timing.checkIntervalMs = ReadTiming(iniPath, L"CheckIntervalMs", s.timing.checkIntervalMs);
    s.timing.retryIntervalMs = ReadTiming(iniPath, L"RetryIntervalMs", s.timing.retryIntervalMs);
    s.timing.serviceProgramWaitMs = ReadTiming(iniPath, L"ServiceProgramWaitMs", s.timing.serviceProgramWaitMs);
    return s;
}

namespace {

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// Windows opens these names as devices in any folder and with any extension ("nul.txt").
bool IsDeviceName(std::wstring part)
{
    part = part.substr(0, part.find(L'.'));
    while (!part.empty() && part.back() == L' ') part.pop_back();
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (EqualsNoCase(part, device)) return true;
    if (part.size() != 4 || !(EqualsNoCase(part.substr(0, 3), L"COM") || EqualsNoCase(part.substr(0, 3), L"LPT")))
        return false;
    const wchar_t digit = part[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// One folder or file name: Windows drops trailing dots and blanks ("..." and ".. " are the folder
// itself), and the other characters here are wildcards, streams, quotes or not names at all.
bool IsSafePart(const std::wstring& part)
{
    if (part.empty() || part.back() == L'.' || part.back() == L' ' || IsDeviceName(part)) return false;
    for (wchar_t c : part)
        if (c < 32 || wcschr(L"<>:\"|?*", c)) return false;
    return true;
}

}  // namespace

bool IsStrictlyInside(const std::wstring& path, const std::wstring& folder)
{
    return !folder.empty() && path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

bool IsNameInsideFolder(const std::wstring& folder, const std::wstring& name)
{
    if (name.empty() || name.front() == L'\\' || name.front() == L'/') return false;
    for (size_t start = 0;;) {
        size_t end = name.find_first_of(L"\\/", start);
        if (!IsSafePart(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start))) return false;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    // The parts alone do not decide: what counts is where the system puts the whole name.
    const std::wstring resolved = ResolvedPath(folder + L"\\" + name);
    return resolved.rfind(L"\\\\.\\", 0) != 0 && resolved.rfind(L"\\\\?\\", 0) != 0 &&
           IsStrictlyInside(resolved, ResolvedPath(folder));
}

bool IsReplaceableName(const std::wstring& programFolder, const std::wstring& updateFolder, const std::wstring& name)
{
    if (!IsNameInsideFolder(programFolder, name)) return false;
    const std::wstring path = ResolvedPath(programFolder + L"\\" + name);
    const std::wstring update = ResolvedPath(updateFolder);
    return !EqualsNoCase(path, update.c_str()) && !IsStrictlyInside(path, update) && !IsStrictlyInside(update, path) &&
           !EqualsNoCase(path, ResolvedPath(RunLockPath(programFolder)).c_str());
}

bool IsPlainFileName(const std::wstring& name)
{
    return name.find_first_of(L"\\/") == std::wstring::npos && IsSafePart(name);
}

}  // namespace installer
