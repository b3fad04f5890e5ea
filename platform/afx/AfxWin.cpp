// Window, dialog and application classes of the class-library subset.
#include "platform/afx/AfxWin.h"

#include <ole2.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace {

// Ties window handles to C++ objects, runs modal template dialogs and drives the application
// object. The link is the window's user data slot, which Attach fills and Detach clears. Messages
// enter at AfxWndProc, which finds the object there and calls WindowProc; that offers them to
// OnWndMsg and hands the rest to DefWindowProc. Windows made by CreateEx are attached during
// WM_NCCREATE, dialogs during WM_INITDIALOG by subclassing. A CWinApp must be constructed before
// AfxWinMain runs, since its constructor is what registers it.
std::atomic<HINSTANCE> g_resources{nullptr};
// Not owned: the CWinApp constructor sets it and the destructor clears it.
CWinApp* g_app = nullptr;

}  // namespace

HINSTANCE AfxGetInstanceHandle()
{
    // Before AfxWinMain has stored the instance, the module of the running executable stands in.
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    HINSTANCE h = g_resources.load();
    // Setting a null resource module therefore returns lookups to the program's own module.
    return h ? h : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE module)
{
    g_resources = module;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->m_pMainWnd : nullptr;
}

CString AfxLoadString(UINT id)
{
    // LoadStringA with a zero length hands out a pointer to the UTF-16 resource text, which tells its
    // length without guessing a buffer size.
    const wchar_t* text = nullptr;
    int n = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) return CString();
    // Resource strings are counted and not NUL-terminated, so the copy supplies the terminator the
    // conversion needs.
    return WideToAnsiString(std::wstring(text, static_cast<size_t>(n)).c_str());
}

// ---- CWnd -----------------------------------------------------------------------------------------

CWnd::~CWnd()
{
    if (m_hWnd && !m_pfnSuper) {
        // A window of our own class must not outlive the object that answers for it.
        HWND h = m_hWnd;
        // Detaching first means the messages sent during destruction find no object and go to the
        // default procedure, not to one already being destroyed.
        Detach();
        ::DestroyWindow(h);
    } else if (m_hWnd) {
        // A subclassed window is not destroyed here; it gets its former procedure back and lives
        // on.
        Detach();
    }
}

CWnd* CWnd::FromHandle(HWND hwnd)
{
    // Meaningful only for windows whose user data slot is left to this class, as the value is cast
    // unchecked.
    return hwnd ? reinterpret_cast<CWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)) : nullptr;
}

void CWnd::Attach(HWND hwnd, bool subclass)
{
    m_hWnd = hwnd;
    // Written before the procedure is swapped, so the first message through AfxWndProc already
    // finds its object.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (subclass)
        m_pfnSuper = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
}

void CWnd::Detach()
{
    // Makes a repeated call harmless.
    if (!m_hWnd) return;
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    if (m_pfnSuper) SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    m_hWnd = nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // For a dialog this is the system's dialog window procedure, which in turn calls DialogProc.
    if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // The creation parameter is the this pointer from CreateEx. Messages that arrive earlier
        // find no object and get default handling.
        if (auto* self = static_cast<CWnd*>(create->lpCreateParams)) self->Attach(hwnd, false);
    }
    CWnd* self = FromHandle(hwnd);
    if (!self) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    try {
        result = self->WindowProc(message, wParam, lParam);
    } catch (...) {
        // No exception leaves a window procedure; the message counts as not handled.
        result = 0;
    }
    // WM_NCDESTROY is a window's last message, so the link is cut here. Looking the object up
    // again avoids touching one that a handler has already detached or deleted.
    if (message == WM_NCDESTROY && FromHandle(hwnd) == self) {
        WNDPROC super = self->m_pfnSuper;
        self->Detach();
        if (super) return CallWindowProcA(super, hwnd, message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId)
{
    static std::mutex lock;
    static std::set<std::string> registered;
    HINSTANCE instance = AfxGetInstanceHandle();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Each class name is registered once per process; the lock keeps two threads from racing
        // on the set.
        if (registered.insert(className).second) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &CWnd::AfxWndProc;
            wc.hInstance = instance;
            wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
            wc.lpszClassName = className;
            if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
                // Forgetting the name lets a later call try the registration again.
                registered.erase(className);
                return FALSE;
            }
        }
    }
    // Passing this lets WM_NCCREATE attach the object, so m_hWnd is already set while WM_CREATE is
    // handled, before this call returns.
    HWND h = CreateWindowExA(exStyle, className, title, style, x, y, width, height, parent, menuOrId, instance, this);
    return h != nullptr;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    // With a null m_hWnd the system posts to the calling thread's own queue instead of to a
    // window.
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

void CWnd::SetIcon(HICON icon, BOOL big) const
{
    ::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// ---- CDialog --------------------------------------------------------------------------------------

INT_PTR CDialog::DoModal()
{
    HWND parent = m_pParent ? m_pParent->m_hWnd : nullptr;
    // Blocks until the dialog ends and returns the value given to EndDialog, or -1 if the dialog
    // could not be created. The this pointer arrives as lParam of WM_INITDIALOG.
    return DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_templateId), parent, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    // The dialog's messages reach the object through AfxWndProc once it is subclassed here; this
    // procedure only starts it, and answers "not handled" for everything the dialog class passes on.
    if (message != WM_INITDIALOG) return FALSE;
    auto* self = reinterpret_cast<CDialog*>(lParam);
    // Must precede OnInitDialog, which needs m_hWnd to reach the dialog's controls.
    self->Attach(hwnd, true);
    try {
        // A TRUE result lets the system set the initial keyboard focus; FALSE means the handler
        // has set it.
        return self->OnInitDialog();
    } catch (...) {
        return FALSE;
    }
}

void CDialog::EndDialog(int result)
{
    // The system only marks the dialog as ended and closes it after the current handler returns.
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result)
{
    // The high word is 0 for a button click or menu choice and 1 for an accelerator. Higher values
    // are other control notifications, such as EN_CHANGE (0x0300), and pass on.
    if (message != WM_COMMAND || HIWORD(wParam) > 1) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        OnOK();
    } else if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
    } else {
        return FALSE;
    }
    *result = 0;
    return TRUE;
}

// ---- CWinApp --------------------------------------------------------------------------------------

CWinApp::CWinApp()
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // An object that has since been replaced by a newer one leaves the registration alone.
    if (g_app == this) g_app = nullptr;
}

void CWinApp::EnableControlContainer()
{
    // The flag keeps OleInitialize to one success and tells AfxWinMain whether an OleUninitialize
    // is owed; after a failure the next call tries again.
    if (!m_oleStarted) m_oleStarted = SUCCEEDED(OleInitialize(nullptr));
}

int AfxWinMain(HINSTANCE instance)
{
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    // Stored before InitInstance so that windows and resources used there get this instance.
    app->m_hInstance = instance;
    BOOL run = FALSE;
    try {
        run = app->InitInstance();
    } catch (...) {
        run = FALSE;
    }
    (void)run;  // a dialog program has no message loop of its own: it ends when InitInstance returns
    // Reached even when InitInstance threw, so a successful OleInitialize is balanced.
    if (app->m_oleStarted) {
        OleUninitialize();
        app->m_oleStarted = false;
    }
    return 0;
}
