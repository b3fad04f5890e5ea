// The clock seam of the tray program's calendar arithmetic (timer periods, check dates): seconds since
// 1970 and the local time. HALVANE_CLOCK (seconds since 1970) or SetClockOverride fix the time the
// program reads; elapsed time (how long a timer has run) always comes from the system's tick count.
#pragma once

#include <windows.h>

namespace tray {

LONGLONG NowSeconds();
SYSTEMTIME LocalTimeOf(LONGLONG secondsSince1970);
SYSTEMTIME LocalNow();

// In-process override for tests; a negative value clears it.
void SetClockOverride(LONGLONG secondsSince1970);

}  // namespace tray
