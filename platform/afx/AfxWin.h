// The class library's window, dialog and application classes, on plain Win32: message maps, a modal
// dialog from a resource template, the resource module, the application object.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

#include <cstddef>

class CWnd;
class CWinApp;

// The program's module, the module its resources come from (a language DLL may replace it), and the
// thread's main window.
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// A string-table text of the resource module; empty when the id is missing.
CString AfxLoadString(UINT id);

// One row of a message map: a fixed message, a message registered at run time, or a WM_COMMAND id.
// Handlers take the message's parameters and give its result (ignored for commands).
template <class T>
struct MessageMapEntry {
    enum Kind { Message, Registered, Command } kind;
    UINT id;                   // message or command id; unused for Registered
    const UINT* registeredId;  // where the registered id lives; read at dispatch
    LRESULT (T::*handler)(WPARAM, LPARAM);
};

// Runs the first row that matches; false when none does.
template <class T, size_t N>
bool DispatchMessageMap(T* self, const MessageMapEntry<T> (&map)[N], UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT* result)
{
    for (const MessageMapEntry<T>& row : map) {
        bool match = false;
        switch (row.kind) {
            case MessageMapEntry<T>::Message:
                match = message == row.id;
                break;
            case MessageMapEntry<T>::Registered:
                match = row.registeredId && *row.registeredId != 0 && message == *row.registeredId;
                break;
            case MessageMapEntry<T>::Command:
                match = message == WM_COMMAND && HIWORD(wParam) <= 1 && LOWORD(wParam) == row.id;
                break;
        }
        if (match) {
            *result = (self->*row.handler)(wParam, lParam);
            return true;
        }
    }
    return false;
}

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object behind a window made by these classes; nullptr for other windows.
    static CWnd* FromHandle(HWND hwnd);

    // One message: the object's message map (OnWndMsg), else the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message map; true when a row handled the message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The processing the window would get without this object.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // A window of a class of these classes (registered once per name), routed to this object.
    BOOL CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menuOrId);
    BOOL DestroyWindow();

    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetWindowText(const char* text) const { ::SetWindowTextA(m_hWnd, text); }
    void SetIcon(HICON icon, BOOL big) const;
    BOOL SetForegroundWindow() const { return ::SetForegroundWindow(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }

    HWND m_hWnd = nullptr;

    // The procedure of every window these classes create or take over; one catch-all for exceptions.
    static LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Ties the window to this object; subclass: route a window made elsewhere through AfxWndProc.
    void Attach(HWND hwnd, bool subclass);
    void Detach();

    WNDPROC m_pfnSuper = nullptr;  // what DefWindowProc passes to
};

// A modal dialog from a template of the resource module.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_templateId(templateId), m_pParent(parent) {}

    // Runs the dialog until EndDialog, WM_QUIT or the end of the session; the dialog's result, -1 when the
    // template could not be made into a window.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // IDOK and IDCANCEL end the dialog, as the class library's dialogs do.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    CWnd* m_pParent;
};

// The application object: one per program, made before start-up.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // FALSE ends the program once it returns.
    virtual BOOL InitInstance() { return FALSE; }
    // OLE for ActiveX controls on this thread; released when the program ends.
    void EnableControlContainer();

    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    bool m_oleStarted = false;
};

// The program's entry: InitInstance of the one application object; the process exit code.
int AfxWinMain(HINSTANCE instance);
