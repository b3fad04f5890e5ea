// Driving a running tray program from outside, as the launcher service and a user would: its pipe, its
// hidden dialog and tray window, its popup menu and the windows it opens.
#pragma once

#include <windows.h>

#include <string>

namespace trayctl {

constexpr const char* kPipeName = "\\\\.\\pipe\\corvalin_connect_service";

// One client connection to the pipe, in message mode.
class PipeClient {
public:
    PipeClient() = default;
    ~PipeClient() { Close(); }
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Waits up to timeoutMs for an instance to be free.
    bool Connect(DWORD timeoutMs, const char* name = kPipeName);
    // One message of exactly these bytes.
    bool Write(const std::string& bytes);
    // The next message, or false when none comes within timeoutMs (or the server closed its end).
    bool Read(std::string& message, DWORD timeoutMs);
    void Close();
    bool IsOpen() const { return m_pipe != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
};

// The launcher service's request: "DISCONNECT" and its NUL, then the answer ("" when none came).
std::string SendDisconnect(DWORD timeoutMs, const char* name = kPipeName);

// The tray program's hidden main dialog and its tray window (nullptr when not found).
HWND FindMainDialog();
HWND FindTrayWindow(DWORD processId);
DWORD ProcessOf(HWND window);
// Polls for a top-level window of the process with this caption (any class when className is null).
HWND WaitForWindow(DWORD processId, const char* className, const char* caption, DWORD timeoutMs);
// Waits until no window of the class is left to the process.
bool WaitForNoWindow(DWORD processId, const char* className, const char* caption, DWORD timeoutMs);

// The About box the process shows (a dialog with its OK button 1017), nullptr when none is open.
HWND FindAboutBox(DWORD processId, DWORD timeoutMs = 0);

// The tray icon's callback as the shell sends it (a mouse message on icon 129).
bool PostTrayCallback(HWND trayWindow, UINT mouseMessage, UINT iconId = 129);
// A command of the tray menu, as the menu sends it to the dialog.
bool PostCommand(HWND dialog, UINT commandId);
// Closes a popup menu the process shows (Escape to its menu window); false when none is open.
bool CloseMenu(DWORD processId);
// The text of a window or control (across processes).
std::string WindowText(HWND window);
std::string ControlText(HWND parent, int id);

}  // namespace trayctl
