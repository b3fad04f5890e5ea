// The trace seam: one line per call, appended under a lock.
#include "tray/TrayTrace.h"

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxSync.h"
#include "platform/win/UniqueHandle.h"

#include <cstdarg>

namespace tray {
namespace {

// Appends each trace line to the file named by HALVANE_TRAY_TRACE and does nothing when that is
// unset, empty or too long for the buffer; the path is read once, on first use.
const CString& TracePath()
{
    static const CString path = [] {
        char buf[MAX_PATH * 4] = {};
        DWORD n = GetEnvironmentVariableA("HALVANE_TRAY_TRACE", buf, sizeof(buf));
        return n > 0 && n < sizeof(buf) ? CString(buf) : CString();
    }();
    return path;
}

CCriticalSection& TraceLock()
{
    static CCriticalSection lock;
    return lock;
}

}  // namespace

bool TraceEnabled()
{
    return !TracePath().IsEmpty();
}

void Trace(const char* format, ...)
{
    if (!TraceEnabled()) return;
    CString line;
    va_list args;
    va_start(args, format);
    line.FormatV(format, args);
    va_end(args);
    // Line breaks inside the text are spelled out, so one call stays one line.
    line.Replace("\r", "\\r");
    line.Replace("\n", "\\n");
    line += "\r\n";
    // Declared before the file, so the handle closes before the lock is released.
    CSingleLock hold(TraceLock());
    UniqueHandle file(CreateFileW(AnsiToWide(TracePath()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that cannot be opened drops the line silently.
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), line.GetString(), static_cast<DWORD>(line.GetLength()), &written, nullptr);
}

}  // namespace tray
