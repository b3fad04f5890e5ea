// Driving a running tray program from outside.
#include "tools/trayctl/TrayControl.h"

#include <vector>

namespace trayctl {
namespace {

// Finds and drives another process's windows and talks to its named pipe, with polling loops
// bounded by GetTickCount64 deadlines. Window lookups go through FindTopLevel, which passes a
// FindWindowQuery to EnumWindows; MatchWindow tests each window and leaves the first match in the
// query. A zero or null criterion matches anything. PipeClient owns one pipe handle, and
// SendDisconnect runs connect, write and read in that order.
struct FindWindowQuery {
    DWORD processId;
    const char* className;
    const char* caption;
    int childId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param)
{
    auto* q = reinterpret_cast<FindWindowQuery*>(param);
    // Returning TRUE means "not this one, go on"; FALSE further down ends the enumeration at the
    // first match.
    if (q->processId && ProcessOf(window) != q->processId) return TRUE;
    char name[256] = {};
    if (q->className && (!GetClassNameA(window, name, sizeof(name)) || lstrcmpiA(name, q->className) != 0)) return TRUE;
    // Tested after process and class because WindowText sends a message and can wait up to two
    // seconds on an unresponsive window. The caption must match exactly, while the class above
    // ignores case.
    if (q->caption && WindowText(window) != q->caption) return TRUE;
    if (q->childId && !GetDlgItem(window, q->childId)) return TRUE;
    q->found = window;
    return FALSE;
}

HWND FindTopLevel(DWORD processId, const char* className, const char* caption, int childId = 0)
{
    FindWindowQuery q{processId, className, caption, childId, nullptr};
    // EnumWindows also returns FALSE when the callback stops it, so the result is taken from
    // q.found, which stays null without a match.
    EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&q));
    return q.found;
}

}  // namespace

bool PipeClient::Connect(DWORD timeoutMs, const char* name)
{
    // Drops an earlier connection first, since m_pipe is overwritten below and its handle would
    // leak.
    Close();
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        m_pipe = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_pipe != INVALID_HANDLE_VALUE) break;
        // Checked after the attempt, so a timeout of 0 still tries once.
        if (GetTickCount64() >= deadline) return false;
        // WaitNamedPipe returns at once when no such pipe exists, so other errors sleep instead of
        // spinning. A successful wait reserves nothing; the loop has to open the pipe again.
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeA(name, 100);
        else
            Sleep(50);
    }
    // A client handle starts in byte mode. Message mode makes one ReadFile stop at a message's
    // end, which Read relies on.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr);
    return true;
}

bool PipeClient::Write(const std::string& bytes)
{
    DWORD written = 0;
    return IsOpen() && WriteFile(m_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool PipeClient::Read(std::string& message, DWORD timeoutMs)
{
    message.clear();
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // A plain handle cannot time a read out: wait until a message is there, then read it whole.
    for (;;) {
        DWORD available = 0, left = 0;
        // Peeking removes nothing from the pipe. It fails once the connection is broken, so Read
        // returns without waiting for the deadline.
        if (!IsOpen() || !PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, &left)) return false;
        if (left > 0 || available > 0) {
            // available may count several queued messages, left only the first. With messages of 4
            // and 6 bytes the buffer holds 10, yet ReadFile returns 4 and the next stays queued.
            std::vector<char> buffer(left > available ? left : available);
            DWORD got = 0;
            if (!ReadFile(m_pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
            message.assign(buffer.data(), got);
            return true;
        }
        if (GetTickCount64() >= deadline) return false;
        Sleep(20);
    }
}

void PipeClient::Close()
{
    if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
    m_pipe = INVALID_HANDLE_VALUE;
}

std::string SendDisconnect(DWORD timeoutMs, const char* name)
{
    PipeClient client;
    std::string reply;
    // 11 is the ten letters plus the literal's terminating NUL. Connecting and reading each get
    // the full timeoutMs, so the call can take about twice that.
    if (client.Connect(timeoutMs, name) && client.Write(std::string("DISCONNECT", 11))) client.Read(reply, timeoutMs);
    return reply;
}

HWND FindMainDialog()
{
    // Process 0 searches all processes; callers get the process id from the dialog found here.
    // "#32770" is the system's dialog class.
    return FindTopLevel(0, "#32770", "KvqService");
}

HWND FindTrayWindow(DWORD processId)
{
    return FindTopLevel(processId, "HalvaneTrayWindow", nullptr);
}

DWORD ProcessOf(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

HWND WaitForWindow(DWORD processId, const char* className, const char* caption, DWORD timeoutMs)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (HWND found = FindTopLevel(processId, className, caption)) return found;
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(50);
    }
}

bool WaitForNoWindow(DWORD processId, const char* className, const char* caption, DWORD timeoutMs)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // Hidden windows match too, so hiding a window does not end this wait.
    while (FindTopLevel(processId, className, caption)) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
    return true;
}

HWND FindAboutBox(DWORD processId, DWORD timeoutMs)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // The caption is left open; the child control 1017 tells this box from the process's other
        // dialogs.
        if (HWND found = FindTopLevel(processId, "#32770", nullptr, 1017)) return found;
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(50);
    }
}

bool PostTrayCallback(HWND trayWindow, UINT mouseMessage, UINT iconId)
{
    // Icon id in wParam and mouse message in lParam is the shell's classic callback layout. True
    // means the message was queued, not handled.
    return trayWindow && PostMessageA(trayWindow, WM_USER + 10, iconId, mouseMessage);
}

bool PostCommand(HWND dialog, UINT commandId)
{
    return dialog && PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(commandId, 0), 0);
}

bool CloseMenu(DWORD processId)
{
    HWND menu = FindTopLevel(processId, "#32768", nullptr);
    // "#32768" is the system's popup menu class; a menu window that exists but is not visible
    // counts as closed.
    if (!menu || !IsWindowVisible(menu)) return false;
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(menu, WM_KEYUP, VK_ESCAPE, 0);
    return true;
}

std::string WindowText(HWND window)
{
    char text[1024] = {};
    DWORD_PTR got = 0;
    // WM_GETTEXT crosses processes; GetWindowText does not read other processes' controls.
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                             &got))
        return std::string();
    // got excludes the NUL; the cap keeps the length within the buffer, so at most 1023 characters
    // come back.
    return std::string(text, got < sizeof(text) ? got : sizeof(text) - 1);
}

std::string ControlText(HWND parent, int id)
{
    HWND control = GetDlgItem(parent, id);
    // An empty result can mean a missing control, an empty one or a timeout.
    return control ? WindowText(control) : std::string();
}

}  // namespace trayctl
