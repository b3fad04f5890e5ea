// The tray program's own log, HalvaneLog.txt in the program folder, gated by LogLevel.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxSync.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>

enum LogKind {
    LOG_AUTO_UPDATE = 0,
    LOG_DL_ROUTING_TABLE = 1,
    LOG_SRP = 2,
    LOG_LANDING_ZONE = 3,
    LOG_PHONE_INFO = 4,
    LOG_RAW_PHONE_INFO = 5,
    LOG_UTILITY = 6,
    LOG_STATE_MACHINE = 7,
    LOG_KZUM = 8,
    LOG_PLAIN = 9,
};

// The text that stands between the time stamp and the caller's text; "" for kinds out of range.
const char* LogKindPrefix(LogKind kind);

class CAppLog {
public:
    explicit CAppLog(const char* folder);
    virtual ~CAppLog() = default;
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    // Failures: written whatever the level.
    void LogAlways(LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Normal flow: level 1 and up.
    void Log(LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Detail: level 2 and up.
    void LogVerbose(LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void WriteV(DWORD minLevel, LogKind kind, const char* format, va_list args);

    // LogLevel of Halvane.ini; a missing key reads as -1, which switches every line on.
    void SetLevel(DWORD level) { m_level = level; }
    DWORD GetLevel() const { return m_level; }
    const CString& GetPath() const { return m_path; }

private:
    void WriteLine(const CString& line);

    CString m_path;
    std::atomic<DWORD> m_level{1};
    // Whole lines go out in one write under this lock, so threads never interleave inside a line.
    CCriticalSection m_lock;
};

// The calling form of the rest of the program: a null log writes nothing.
void LogAlways(CAppLog* log, LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(CAppLog* log, LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogVerbose(CAppLog* log, LogKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
