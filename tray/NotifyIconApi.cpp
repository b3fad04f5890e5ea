// Shell_NotifyIconA behind the trace seam.
#include "tray/NotifyIconApi.h"

#include "platform/afx/AfxString.h"
#include "tray/TrayTrace.h"

#include <atomic>

namespace tray {
namespace {

std::atomic<ShellNotifyIconFn> g_override{nullptr};

const char* MessageName(DWORD message)
{
    switch (message) {
        case NIM_ADD:
            return "NIM_ADD";
        case NIM_MODIFY:
            return "NIM_MODIFY";
        case NIM_DELETE:
            return "NIM_DELETE";
        default:
            return "NIM_OTHER";
    }
}

// The tip, icon and balloon details are written only when their flag is set; without it the shell
// ignores those fields and they may hold anything.
void TraceCall(DWORD message, const NOTIFYICONDATAA* data, const char* iconName, BOOL result, DWORD error)
{
    CString line = CString::FormatS("Shell_NotifyIcon %s id=%u flags=0x%x", MessageName(message), data->uID,
                                    static_cast<unsigned>(data->uFlags));
    if (data->uFlags & NIF_ICON) line.AppendFormat(" icon=%s", iconName ? iconName : "");
    if (data->uFlags & NIF_TIP) line.AppendFormat(" tip=\"%s\"", data->szTip);
    if (data->uFlags & NIF_INFO)
        line.AppendFormat(" info=\"%s\" title=\"%s\" infoflags=%u timeout=%u", data->szInfo, data->szInfoTitle,
                          static_cast<unsigned>(data->dwInfoFlags), data->uTimeout);
    line.AppendFormat(" result=%d", result ? 1 : 0);
    if (!result) line.AppendFormat(" error=%u", static_cast<unsigned>(error));
    Trace("%s", line.GetString());
}

}  // namespace

BOOL NotifyIcon(DWORD message, NOTIFYICONDATAA* data, const char* iconName)
{
    // Loaded once, so the null test and the call use the same pointer even if the override changes
    // in between.
    ShellNotifyIconFn fn = g_override.load();
    // Cleared first because the call may fail without setting an error; the trace then shows 0
    // instead of a leftover from earlier work.
    SetLastError(ERROR_SUCCESS);
    BOOL result = fn ? fn(message, data) : Shell_NotifyIconA(message, data);
    DWORD error = GetLastError();
    if (TraceEnabled()) TraceCall(message, data, iconName, result, error);
    // Tracing can change the thread's last error, so the one left by the call is put back for a
    // caller that asks GetLastError.
    SetLastError(error);
    return result;
}

void SetNotifyIconOverride(ShellNotifyIconFn fn)
{
    g_override = fn;
}

}  // namespace tray
