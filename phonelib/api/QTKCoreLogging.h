// The core log as the application meets it: levels and categories, the record its log window
// receives and the settings QTKSetCoreLogging takes.
#pragma once

#include "phonelib/api/QTKTypes.h"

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
