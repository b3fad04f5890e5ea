// CSystemTray: the notification-area icon and its hidden callback window.
#include "tray/SystemTray.h"

#include "platform/win/OsVersion.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/NotifyIconApi.h"
#include "tray/TrayMessages.h"
#include "tray/TrayTrace.h"

#include <mbstring.h>

#include <cstring>

namespace {

constexpr UINT kBalloonClicked = NIN_BALLOONUSERCLICK;  // 1029

// Copies at most capacity - 1 bytes and never the lead byte of a double-byte character alone.
void CopyCut(char* out, size_t capacity, const char* text)
{
    size_t n = 0;
    const size_t limit = capacity - 1;
    if (text) {
        while (text[n] && n < limit) {
            size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && text[n + 1] ? 2 : 1;
            if (n + step > limit) break;
            n += step;
        }
        std::memcpy(out, text, n);
    }
    out[n] = '\0';
}

// A shell that is not running yet at log-on answers with one of these.
bool ShellNotReady(DWORD error)
{
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_TIMEOUT;
}

}  // namespace

CSystemTray::~CSystemTray()
{
    if (m_bEnabled && !m_bHidden) {
        m_nid.uFlags = 0;
        tray::NotifyIcon(NIM_DELETE, &m_nid, m_iconName);
    }
    DestroyWindow();
}

BOOL CSystemTray::Create(CWnd* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                         const char* iconName)
{
    if (platform::GetOsVersion().major < 4) return FALSE;  // no notification area
    if (!m_hWnd && !CreateEx(0, "HalvaneTrayWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) return FALSE;
    m_nid = NOTIFYICONDATAA{};
    m_nid.cbSize = NOTIFYICONDATAA_V2_SIZE;
    m_nid.hWnd = parent && parent->m_hWnd ? parent->m_hWnd : m_hWnd;
    m_nid.uID = id;
    m_nid.hIcon = icon;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = callbackMessage;
    CopyCut(m_nid.szTip, sizeof(m_nid.szTip), tooltip);
    m_iconName = iconName;
    m_bHidden = FALSE;
    m_bEnabled = AddWithRetry();
    return m_bEnabled;
}

BOOL CSystemTray::AddWithRetry()
{
    for (int attempt = 1;; ++attempt) {
        m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        if (tray::NotifyIcon(NIM_ADD, &m_nid, m_iconName)) return TRUE;
        if (!ShellNotReady(GetLastError())) return FALSE;
        // The shell's "TaskbarCreated" brings the icon back once it runs; the program does not wait
        // for it longer than this.
        if (attempt >= m_retry.attempts) return TRUE;
        Sleep(m_retry.pauseMs);
    }
}

BOOL CSystemTray::Modify(UINT flags)
{
    if (!m_bEnabled) return FALSE;
    // The shell holds no hidden icon and would refuse: the icon and tip are kept for the add that
    // shows it again. A balloon still goes to the shell, which answers for it.
    if (m_bHidden && !(flags & NIF_INFO)) return TRUE;
    m_nid.uFlags = flags;
    return tray::NotifyIcon(NIM_MODIFY, &m_nid, m_iconName);
}

void CSystemTray::HideIcon()
{
    if (!m_bEnabled || m_bHidden) return;
    m_nid.uFlags = NIF_ICON;
    tray::NotifyIcon(NIM_DELETE, &m_nid, m_iconName);
    m_bHidden = TRUE;
}

void CSystemTray::ShowIcon()
{
    if (!m_bEnabled || !m_bHidden) return;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray::NotifyIcon(NIM_ADD, &m_nid, m_iconName);
    m_bHidden = FALSE;
}

BOOL CSystemTray::SetIcon(HICON icon, const char* iconName)
{
    if (!icon) return FALSE;
    m_nid.hIcon = icon;
    m_iconName = iconName;
    return Modify(NIF_ICON);
}

BOOL CSystemTray::SetIconById(UINT resourceId)
{
    HICON icon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(resourceId));
    return SetIcon(icon, CString::FormatS("%u", resourceId));
}

BOOL CSystemTray::SetStandardIcon(LPCSTR systemIcon, const char* iconName)
{
    return SetIcon(LoadIconA(nullptr, systemIcon), iconName);
}

BOOL CSystemTray::SetTooltipText(const char* text)
{
    CopyCut(m_nid.szTip, sizeof(m_nid.szTip), text);
    return Modify(NIF_TIP);
}

BOOL CSystemTray::SetTooltipTextById(UINT stringId)
{
    return SetTooltipText(AfxLoadString(stringId));
}

BOOL CSystemTray::ShowBalloon(const char* text, const char* title, DWORD infoFlags, UINT seconds)
{
    CopyCut(m_nid.szInfo, sizeof(m_nid.szInfo), text);
    CopyCut(m_nid.szInfoTitle, sizeof(m_nid.szInfoTitle), title);
    m_nid.dwInfoFlags = infoFlags;
    m_nid.uTimeout = seconds * 1000;
    BOOL ok = Modify(NIF_INFO);
    // Later modifications must not show the balloon again.
    m_nid.szInfo[0] = '\0';
    return ok;
}

BOOL CSystemTray::ShowBalloonById(UINT textId, UINT titleId, DWORD infoFlags)
{
    return ShowBalloon(AfxLoadString(textId), AfxLoadString(titleId), infoFlags, 10);
}

BOOL CSystemTray::SetMenuDefaultItem(UINT item, BOOL byPosition)
{
    m_defaultItem = item;
    m_defaultByPos = byPosition;
    return TRUE;
}

HWND CSystemTray::OwnerWindow() const
{
    CWnd* main = AfxGetMainWnd();
    return main && main->m_hWnd ? main->m_hWnd : m_hWnd;
}

LRESULT CSystemTray::OnTrayNotification(WPARAM iconId, LPARAM message)
{
    if (iconId != m_nid.uID) return 0;
    switch (LOWORD(message)) {
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            ::PostMessageA(OwnerWindow(), WM_AP_TRAYICON_BUTTONDBLCLK, 0, 0);
            return 1;
        case WM_RBUTTONUP:
            ShowPopup();
            return 0;
        case kBalloonClicked:
            if (onBalloonClick) onBalloonClick();
            return 1;
        default:
            return 0;
    }
}

void CSystemTray::ShowPopup()
{
    if (onMenuOpening) onMenuOpening();
    HMENU menu = LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
    if (!menu) return;
    HMENU popup = GetSubMenu(menu, 0);
    if (popup) {
        ShapeTrayPopup(popup, launchChoice ? launchChoice() : 1, m_launchAvailability, m_updateMenuBits);
        ::SetMenuDefaultItem(popup, m_defaultItem, m_defaultByPos);
        tray::Trace("TrayMenu %s", DescribeMenu(popup).GetString());
        HWND owner = OwnerWindow();
        POINT at{};
        GetCursorPos(&at);
        ::SetForegroundWindow(owner);
        TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, owner, nullptr);
        // The menu closes when the user clicks elsewhere only once its owner sees a message.
        ::PostMessageA(owner, WM_NULL, 0, 0);
    }
    DestroyMenu(menu);
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == m_nid.uCallbackMessage && message != 0) return OnTrayNotification(wParam, lParam);
    if (message == TrayMessages().taskbarCreated && m_bEnabled && !m_bHidden) {
        // A restarted shell has forgotten every icon.
        m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        tray::NotifyIcon(NIM_ADD, &m_nid, m_iconName);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
