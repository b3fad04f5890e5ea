// The launcher service's waits, read from "HalvaneLauncher.ini" beside the program (section
// "Timing"); without the file every wait keeps its default. Tests shorten them there.
#pragma once

#include <windows.h>

#include <string>

namespace launcher {

struct LauncherTiming {
    DWORD watchdogIntervalMs = 5000;  // between two checks of the watchdog
    DWORD startDelayMs = 4000;        // before each attempt to start the tray program
    DWORD startAttempts = 5;          // attempts of one start before the watchdog's next pass
    DWORD endWaitMs = 1000;           // after WM_QUIT, for the tray program to end
    DWORD pipeExchangeMs = 5000;      // the whole DISCONNECT exchange, a wait for a free pipe included
    DWORD replyPauseMs = 1000;        // after a failed read or a reply other than "ACK"
    DWORD stopWaitMs = 30000;         // -ku: for the service to reach STOPPED before it is deleted

    // What the service tells the control manager it needs from the stop control to STOPPED.
    DWORD StopWaitHint() const { return pipeExchangeMs + endWaitMs + 2000; }
};

LauncherTiming LoadLauncherTiming(const std::wstring& programFolder);

}  // namespace launcher
