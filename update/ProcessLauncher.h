// Starting the programs of the update path: always by their full path as the application name, every
// argument quoted, and every wait bounded and ended by the owner's stop.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

// One argument written so that the program's command-line parsing gives it back unchanged.
CString QuoteArgument(const CString& argument);

enum class LaunchWindow {
    Shown,
    Hidden,  // started with its window hidden
    None,    // no window, and no console for a console program
};

struct LaunchRequest {
    CString program;        // full path
    CString arguments;      // already quoted, appended after the quoted program
    CString workingFolder;  // empty: the caller's
    LaunchWindow window = LaunchWindow::Shown;
};

// The started process, or nothing (the Win32 error in *error).
UniqueHandle StartProgram(const LaunchRequest& request, CString& commandLine, DWORD* error = nullptr);

enum class WaitOutcome { Ended, TimedOut, Stopped };
// Waits for the process within the bound or until the stop event; the exit code when it ended.
WaitOutcome WaitForProgram(HANDLE process, DWORD timeoutMs, HANDLE stopEvent, DWORD& exitCode);
