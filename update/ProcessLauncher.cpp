// Full application path, quoted arguments, bounded waits; running processes by module name.
#include "update/ProcessLauncher.h"

#include "platform/win/ProcessStart.h"

#include <string>
#include <vector>

// Backslashes are counted, not written, until the next character shows whether they stand before a
// quote.
CString QuoteArgument(const CString& argument)
{
    // The rules of the C runtime and CommandLineToArgvW: backslashes double before a quote.
    CString out = "\"";
    int backslashes = 0;
    for (int i = 0; i < argument.GetLength(); ++i) {
        char c = argument[i];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: one
        // backslash and a quote give three and the quote. Before other characters they stay as
        // they are.
        out += CString('\\', c == '"' ? backslashes * 2 + 1 : backslashes);
        backslashes = 0;
        out += c;
    }
    out += CString('\\', backslashes * 2);
    return out + "\"";
}

UniqueHandle StartProgram(const LaunchRequest& request, CString& commandLine, DWORD* error)
{
    commandLine = QuoteArgument(request.program);
    if (!request.arguments.IsEmpty()) commandLine += " " + request.arguments;
    std::wstring app = AnsiToWide(request.program);
    std::wstring line = AnsiToWide(commandLine);
    std::wstring folder = AnsiToWide(request.workingFolder);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (request.window != LaunchWindow::Shown) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi{};
    DWORD flags = NORMAL_PRIORITY_CLASS | (request.window == LaunchWindow::None ? CREATE_NO_WINDOW : 0);
    const DWORD failed = platform::StartTryingOnceMoreAfterASetUpDeath([&] {
        // CreateProcessW may write to the command line, so it gets the writable buffer of `line`.
        return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &si, &pi)
                   ? ERROR_SUCCESS
                   : GetLastError();
    });
    if (failed) {
        if (error) *error = failed;
        return UniqueHandle();
    }
    // Only the process handle goes to the caller, so the thread handle is closed here.
    CloseHandle(pi.hThread);
    return UniqueHandle(pi.hProcess);
}

WaitOutcome WaitForProgram(HANDLE process, DWORD timeoutMs, HANDLE stopEvent, DWORD& exitCode)
{
    // The process comes first, so Ended wins when both are signalled. A null stop event is left
    // out by the count of 1.
    HANDLE waits[] = {process, stopEvent};
    DWORD r = WaitForMultipleObjects(stopEvent ? 2 : 1, waits, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0) {
        exitCode = 0;
        GetExitCodeProcess(process, &exitCode);
        return WaitOutcome::Ended;
    }
    return r == WAIT_OBJECT_0 + 1 ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
}
