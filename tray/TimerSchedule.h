// When the main dialog's timers fire next: the arithmetic of the routing-table download, the update
// check and the daily check of the registered phones, in 64 bits (cycles from a downloaded table may be
// long). Times are seconds since 1970; delays are milliseconds, -1 meaning "due now".
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

namespace tray {

// A cycle in days as milliseconds; a cycle of less than a day counts as one day.
ULONGLONG CycleMs(int days);
// A time as Halvane.ini keeps it (unsigned seconds; a missing key reads as 0xFFFFFFFF, long ago).
LONGLONG StoredSeconds(DWORD value);

// The rest of the cycle since the last download; due now when the cycle is over, when the last download
// lies in the future or when a download is owed.
LONGLONG RoutingTableDelayMs(LONGLONG now, LONGLONG last, int cycleDays, bool needDownload);
// The rest of the cycle since the last check; due now when the cycle is over or a check is owed. A last
// check in the future (the clock was set back) counts as a check now.
LONGLONG AutoUpdateDelayMs(LONGLONG now, LONGLONG last, int cycleDays, bool needUpdate);

// After the check timer: whether today's check is still to run (then the next timer is a day away),
// else the delay to the same hour the next day as the last check ("%Y%m%d%H").
struct KzumSchedule {
    bool checkNow;
    ULONGLONG delayMs;
};
KzumSchedule KzumCheckSchedule(const CString& lastCheck, const SYSTEMTIME& localNow);

// "%Y%m%d" and "%Y%m%d%H" of a local time.
CString DateText(const SYSTEMTIME& t);
CString DateHourText(const SYSTEMTIME& t);

}  // namespace tray
