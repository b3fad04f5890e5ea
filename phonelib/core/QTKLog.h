// The library's core log: QTKLog and the logger singleton behind it.
#pragma once

#include "phonelib/core/QTKTypes.h"

#include <cstddef>
#include <cstdint>

enum QTKLogLevel : std::int32_t {
    QTK_LOG_NORMAL = 1,
    QTK_LOG_WARNING = 2,
    QTK_LOG_ERROR = 4,
    QTK_LOG_VERBOSE = 8,
};

enum QTKLogCategory : std::int32_t {
    QTK_LOGCAT_API = 0,
    QTK_LOGCAT_DISPATCH = 1,
    QTK_LOGCAT_CORE = 2,
    QTK_LOGCAT_HC_MODEM = 4,
    QTK_LOGCAT_TCI = 5,
    QTK_LOGCAT_DIAG = 6,
};

// Handed to the log window with WM_QTK_LOG_CORE_MESSAGE; lives only during the send.
struct QTKLogRecord {
    QTKDeviceId deviceId;
    std::int32_t level;
    std::int32_t category;
    const char* text;
};

struct QTKCoreLoggingParams {
    std::uint32_t levelMask;
    std::int32_t flush;
};

// Safe from any thread, before initialisation and after shutdown (recreates the logger).
void QTKLog(QTKDeviceId deviceId, std::int32_t level, std::int32_t category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

namespace qtk::log {
// Creates the logger when missing, clears its log window and (re)reads Level and Flush from QTK.ini.
void GetOrCreateAndConfigure();
// Sets the log window (nullptr stops the window sink).
void SetWindow(HWND window);
void SetLevelAndFlush(std::uint32_t levelMask, std::int32_t flush);
// Deletes the logger: closes the file and writes Flush and Level back to QTK.ini.
void Delete();
// Path of the file being written, empty when none is open.
CString CurrentFilePath();
// Lines waiting for the log window; never more than a bound, however slow the window is.
std::size_t PendingWindowLines();
}  // namespace qtk::log
