// Core log: level filter, file sink with the start-time name, and the log-window sink.
#include "phonelib/core/QTKLog.h"

#include "phonelib/core/QTKMessages.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/afx/AfxSync.h"
#include "platform/win/UniqueHandle.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>

namespace {

struct PendingLine {
    HWND window;
    QTKDeviceId deviceId;
    std::int32_t level;
    std::int32_t category;
    CString text;
};

class CQTKLogger {
public:
    ~CQTKLogger()
    {
        m_file.reset();
        CQTKSettings::SetString("CORE_LOGGING", "Flush", CString::FormatS("%d", m_flush ? 1 : 0));
        CQTKSettings::SetString("CORE_LOGGING", "Level", CString::FormatS("0x%08x", m_levelMask));
    }

    void ReadSettings()
    {
        CString value;
        if (CQTKSettings::GetToken("CORE_LOGGING", "Level", 0, value) == QTK_OK) {
            unsigned mask = 0;
            if (std::sscanf(value, "%x", &mask) == 1)
                m_levelMask = mask;
        }
        if (CQTKSettings::GetString("CORE_LOGGING", "Flush", value) == QTK_OK) {
            int flush = 0;
            if (std::sscanf(value, "%d", &flush) == 1)
                m_flush = flush != 0;
        }
    }

    bool Passes(std::int32_t level) const
    {
        return (static_cast<std::uint32_t>(level) & m_levelMask) == static_cast<std::uint32_t>(level);
    }

    void WriteToFile(QTKDeviceId id, std::int32_t level, std::int32_t category, const CString& text)
    {
        if (!m_file && !OpenFile())
            return;  // the next line tries again
        SYSTEMTIME st;
        GetLocalTime(&st);
        CString line;
        line.Format("%02d:%02d:%02d [%#010lx] %s(%02d) ", st.wHour, st.wMinute, st.wSecond,
                    static_cast<unsigned long>(GetCurrentThreadId()), LevelLetter(level), category);
        if (id == QTK_NO_DEVICE_ID)
            line += "[----] ";
        else
            line.AppendFormat("[%04d] ", id);
        line += text;
        line += "\r\n";
        DWORD written = 0;
        if (!WriteFile(m_file.get(), line.GetString(), static_cast<DWORD>(line.GetLength()), &written, nullptr))
            return;  // the line is lost; logging goes on
        if (m_flush)
            FlushFileBuffers(m_file.get());
    }

    static const char* LevelLetter(std::int32_t level)
    {
        switch (level) {
        case QTK_LOG_NORMAL: return "N";
        case QTK_LOG_WARNING: return "W";
        case QTK_LOG_ERROR: return "E";
        case QTK_LOG_VERBOSE: return "V";
        default: return "?";
        }
    }

    bool OpenFile()
    {
        std::time_t now = std::time(nullptr);
        char stamp[32] = {};
        std::strftime(stamp, sizeof(stamp), "%m_%d_%H_%M_", std::localtime(&now));
        CString path = GetModuleFolder() + stamp + "QTK_Lib.log";
        std::wstring wide = L"\\\\?\\" + AnsiToWide(path);
        m_file.reset(CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!m_file)
            return false;
        m_path = path;
        return true;
    }

    HWND m_window = nullptr;
    bool m_flush = true;
    std::uint32_t m_levelMask = 0;
    UniqueHandle m_file;
    CString m_path;
    // Window lines wait here so they are sent outside the lock, in order, by one thread at a time.
    std::deque<PendingLine> m_pending;
    bool m_delivering = false;
};

CCriticalSection g_lock;
std::unique_ptr<CQTKLogger> g_logger;

CQTKLogger& Logger()
{
    if (!g_logger) {
        g_logger = std::make_unique<CQTKLogger>();
        g_logger->ReadSettings();
    }
    return *g_logger;
}

// Sends queued window lines until none is left. Only one thread delivers at a time, so a log
// window whose handler logs never waits on the logger lock while a send to it is in flight.
void DeliverPending(CSingleLock& lock)
{
    if (Logger().m_delivering)
        return;
    Logger().m_delivering = true;
    // The logger may be deleted while a send is in flight: look it up again after each send.
    while (g_logger && !g_logger->m_pending.empty()) {
        PendingLine line = std::move(g_logger->m_pending.front());
        g_logger->m_pending.pop_front();
        lock.Unlock();
        QTKLogRecord record{line.deviceId, line.level, line.category, line.text.GetString()};
        QTKLogRecord* pointer = &record;
        SendMessageA(line.window, WM_QTK_LOG_CORE_MESSAGE, reinterpret_cast<WPARAM>(&pointer), 0);
        lock.Lock();
    }
    if (g_logger)
        g_logger->m_delivering = false;
}

}  // namespace

void QTKLog(QTKDeviceId deviceId, std::int32_t level, std::int32_t category, const char* format, ...)
{
    CString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);

    CSingleLock lock(g_lock);
    CQTKLogger& logger = Logger();
    if (!logger.Passes(level))
        return;
    if (logger.m_window) {
        logger.m_pending.push_back(PendingLine{logger.m_window, deviceId, level, category, std::move(text)});
        DeliverPending(lock);
        return;
    }
    logger.WriteToFile(deviceId, level, category, text);
}

namespace qtk::log {

void GetOrCreateAndConfigure()
{
    CSingleLock lock(g_lock);
    CQTKLogger& logger = Logger();
    logger.m_window = nullptr;
    logger.ReadSettings();
}

void SetWindow(HWND window)
{
    CSingleLock lock(g_lock);
    Logger().m_window = window;
}

void SetLevelAndFlush(std::uint32_t levelMask, bool flush)
{
    CSingleLock lock(g_lock);
    Logger().m_levelMask = levelMask;
    Logger().m_flush = flush;
}

void Delete()
{
    std::unique_ptr<CQTKLogger> logger;
    {
        CSingleLock lock(g_lock);
        logger = std::move(g_logger);
    }
    // The destructor writes QTK.ini; no lock needed for that.
}

CString CurrentFilePath()
{
    CSingleLock lock(g_lock);
    return g_logger ? g_logger->m_path : CString();
}

}  // namespace qtk::log
