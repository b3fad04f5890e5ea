// InstallLog.txt: one entry per call, "\n" then the local date and time, two blanks and the text;
// the file is opened for appending and closed for every entry, and only when LogFlag is 1.
#pragma once

#include <string>

namespace installer {

void WriteInstallLog(const std::wstring& logPath, const std::string& text);

class InstallLog {
public:
    InstallLog(std::wstring logPath, bool enabled) : m_path(std::move(logPath)), m_enabled(enabled) {}
    // printf-style text; wide names go through Narrow. The last error is left as it was.
    void Write(const char* format, ...) const;

private:
    std::wstring m_path;
    bool m_enabled;
};

// A name in the system's ANSI code page, as the log's text has it.
std::string Narrow(const std::wstring& text);

}  // namespace installer
