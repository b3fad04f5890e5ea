// HalvaneLog.txt: one stamped line per call, appended and closed at once so it is on disk on return.
#include "tray/AppLog.h"

#include "platform/log/LogText.h"
#include "platform/win/UniqueHandle.h"

namespace {

const char* const kPrefixes[] = {
    "[AUTO UPDATE] ",    "[DL ROUTING TABLE] ", "[SRP] ",           "[VIDUZID IZIR] ", "[PHONE INFO] ",
    "[RAW PHONE INFO] ", "[UTILITY] ",          "[STATE MACHINE] ", "[KZUM] ",         "",
};

constexpr DWORD kAlways = 0;
constexpr DWORD kNormal = 1;
constexpr DWORD kVerbose = 2;

// The file was a text-mode stream: every line feed lands on disk as CR LF.
CString ToDiskText(const CString& text)
{
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

const char* LogKindPrefix(LogKind kind)
{
    int i = static_cast<int>(kind);
    return i >= 0 && i < static_cast<int>(sizeof(kPrefixes) / sizeof(kPrefixes[0])) ? kPrefixes[i] : "";
}

CAppLog::CAppLog(const char* folder) : m_path(CString(folder) + "\\HalvaneLog.txt") {}

void CAppLog::WriteV(DWORD minLevel, LogKind kind, const char* format, va_list args)
{
    if (!format || m_level < minLevel) return;
    SYSTEMTIME t{};
    GetLocalTime(&t);
    CString line;
    line.Format("%04d-%02d-%02d %02d:%02d:%02d [%#010x] ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                static_cast<unsigned>(GetCurrentThreadId()));
    line += LogKindPrefix(kind);
    CString text;
    text.FormatV(format, args);
    // A line break inside the text starts a continuation, never a line that could pass for an entry.
    line += platform::LogLines(text);
    line += '\n';
    WriteLine(ToDiskText(line));
}

void CAppLog::WriteLine(const CString& line)
{
    CSingleLock hold(m_lock);
    UniqueHandle file(CreateFileW(AnsiToWide(m_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;  // a locked file or a read-only folder: the call has no effect
    DWORD written = 0;
    WriteFile(file.get(), line.GetString(), static_cast<DWORD>(line.GetLength()), &written, nullptr);
}

#define HALVANE_APPLOG_WRITER(owner, name, level)          \
    void owner name(LogKind kind, const char* format, ...) \
    {                                                      \
        va_list args;                                      \
        va_start(args, format);                            \
        WriteV(level, kind, format, args);                 \
        va_end(args);                                      \
    }
HALVANE_APPLOG_WRITER(CAppLog::, LogAlways, kAlways)
HALVANE_APPLOG_WRITER(CAppLog::, Log, kNormal)
HALVANE_APPLOG_WRITER(CAppLog::, LogVerbose, kVerbose)
#undef HALVANE_APPLOG_WRITER

#define HALVANE_APPLOG_FREE_WRITER(name, level)                    \
    void name(CAppLog* log, LogKind kind, const char* format, ...) \
    {                                                              \
        if (!log) return;                                          \
        va_list args;                                              \
        va_start(args, format);                                    \
        log->WriteV(level, kind, format, args);                    \
        va_end(args);                                              \
    }
HALVANE_APPLOG_FREE_WRITER(LogAlways, kAlways)
HALVANE_APPLOG_FREE_WRITER(Log, kNormal)
HALVANE_APPLOG_FREE_WRITER(LogVerbose, kVerbose)
#undef HALVANE_APPLOG_FREE_WRITER
