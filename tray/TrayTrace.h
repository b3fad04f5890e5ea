// The trace seam of the tray program: what it asks of the shell (every notification-icon call), the
// final items of each tray menu, the periods of its timers and the pages it opens. HALVANE_TRAY_TRACE
// names the file the lines are appended to; without it nothing is written and nothing else changes.
#pragma once

namespace tray {

bool TraceEnabled();
// One line, written whole; the text should not hold line breaks (TraceText escapes them).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tray
