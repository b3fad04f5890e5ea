// Timer arithmetic of the main dialog.
#include "tray/TimerSchedule.h"

#include <cstdlib>

namespace tray {
namespace {
// Works out how long a timer should wait, in milliseconds, from times in seconds and cycles in
// days. The two cycle functions subtract the elapsed time from CycleMs, while KzumCheckSchedule
// compares date text built by DateText. No clock is read here; callers pass in the current time.
constexpr LONGLONG kMsPerSecond = 1000;
constexpr LONGLONG kMsPerHour = 3600000;
constexpr LONGLONG kMsPerDay = 86400000;
}  // namespace

ULONGLONG CycleMs(int days)
{
    return static_cast<ULONGLONG>(days < 1 ? 1 : days) * kMsPerDay;
}

LONGLONG StoredSeconds(DWORD value)
{
    return value == 0xFFFFFFFF ? -1 : static_cast<LONGLONG>(value);
}

LONGLONG RoutingTableDelayMs(LONGLONG now, LONGLONG last, int cycleDays, bool needDownload)
{
    LONGLONG since = (now - last) * kMsPerSecond;
    LONGLONG cycle = static_cast<LONGLONG>(CycleMs(cycleDays));
    // A stored time of -1 (missing key) makes the elapsed span decades long, so it ends here as
    // due now.
    if (needDownload || since < 0 || since > cycle) return -1;
    return cycle - since;
}

LONGLONG AutoUpdateDelayMs(LONGLONG now, LONGLONG last, int cycleDays, bool needUpdate)
{
    LONGLONG since = (now - last) * kMsPerSecond;
    LONGLONG cycle = static_cast<LONGLONG>(CycleMs(cycleDays));
    if (needUpdate || since > cycle) return -1;
    return cycle - (since < 0 ? 0 : since);
}

KzumSchedule KzumCheckSchedule(const CString& lastCheck, const SYSTEMTIME& localNow)
{
    if (lastCheck.Find(DateText(localNow)) < 0) return {true, static_cast<ULONGLONG>(kMsPerDay)};
    LONGLONG hour = std::atoi(lastCheck.Mid(8, 2));
    // Last check at hour 09, now 14 the same day: -5 h + 24 h = 19 h. Minutes are ignored.
    LONGLONG delay = (hour - localNow.wHour) * kMsPerHour + kMsPerDay;
    return {false, static_cast<ULONGLONG>(delay > 0 ? delay : 0)};
}

CString DateText(const SYSTEMTIME& t)
{
    return CString::FormatS("%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
}

CString DateHourText(const SYSTEMTIME& t)
{
    return DateText(t) + CString::FormatS("%02u", t.wHour);
}

}  // namespace tray
