// InstallLog.txt entries.
#include "install/InstallLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace installer {

void WriteInstallLog(const std::wstring& logPath, const std::string& text)
{
    FILE* file = _wfopen(logPath.c_str(), L"a+");
    if (!file) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    fprintf(file, "\n%04d-%02d-%02d %02d:%02d:%02d  %s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
            text.c_str());
    fclose(file);
}

void InstallLog::Write(const char* format, ...) const
{
    if (!m_enabled) return;
    // Opening the log for appending sets the last error (183): a caller's failure must outlive its line.
    const DWORD callersError = GetLastError();
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? n + 1 : 1, '\0');
    if (n > 0) vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    WriteInstallLog(m_path, text.data());
    SetLastError(callersError);
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace installer
