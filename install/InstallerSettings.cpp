// HlvnInstall.ini reading and the checks of the names it gives.
#include "install/InstallerSettings.h"

namespace installer {

std::vector<std::wstring> ReadIniSection(const std::wstring& iniPath, const wchar_t* section)
{
    std::vector<wchar_t> buffer(260);
    for (;;) {
        DWORD n = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            iniPath.c_str());
        // size - 2 is the call's sign that the section did not fit.
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 22))
            break;
        buffer.assign(buffer.size() * 2, L'\0');
    }
    std::vector<std::wstring> lines;
    for (const wchar_t* line = buffer.data(); *line; line += wcslen(line) + 1)
        lines.push_back(line);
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
    s.serviceFile = FirstLine(iniPath, serviceSection);
    s.appFile = FirstLine(iniPath, L"APP_EXE");
    s.files = ReadIniSection(iniPath, L"File");
    s.directories = ReadIniSection(iniPath, L"Directory");
    s.timing.checkIntervalMs = ReadTiming(iniPath, L"CheckIntervalMs", s.timing.checkIntervalMs);
    s.timing.retryIntervalMs = ReadTiming(iniPath, L"RetryIntervalMs", s.timing.retryIntervalMs);
    s.timing.serviceProgramWaitMs = ReadTiming(iniPath, L"ServiceProgramWaitMs", s.timing.serviceProgramWaitMs);
    return s;
}

bool IsNameInsideFolder(const std::wstring& name)
{
    if (name.empty() || name.find(L':') != std::wstring::npos || name.front() == L'\\' || name.front() == L'/')
        return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of(L"\\/", start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L"." || part == L"..")
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

bool IsPlainFileName(const std::wstring& name)
{
    return IsNameInsideFolder(name) && name.find_first_of(L"\\/\"") == std::wstring::npos;
}

}  // namespace installer
