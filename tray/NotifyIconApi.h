// The tray program's one way to the shell's notification area: Shell_NotifyIconA, traced, with a
// stand-in that tests may install (a shell that is not running yet, or refuses).
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace tray {

using ShellNotifyIconFn = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAA data);

// Shell_NotifyIconA (or the stand-in); iconName says which icon the record carries, for the trace.
BOOL NotifyIcon(DWORD message, NOTIFYICONDATAA* data, const char* iconName);

// nullptr returns to the shell.
void SetNotifyIconOverride(ShellNotifyIconFn fn);

}  // namespace tray
