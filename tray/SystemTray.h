// CSystemTray: the tray program's notification-area icon, its tooltip, balloons and popup menu 129.
#pragma once

#include "platform/afx/AfxWin.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>

// Bits of the launch items shown: 1 web page, 2 nothing, 4 media application, 8 phone portal.
enum LaunchAvailabilityBits : UINT {
    LAUNCH_AVAIL_WEB_PAGE = 1,
    LAUNCH_AVAIL_NOTHING = 2,
    LAUNCH_AVAIL_MEDIA_APP = 4,
    LAUNCH_AVAIL_PORTAL = 8,
};
// Bits of the update items shown: 1 update now, 2 reminders on, 4 reminders off.
enum UpdateMenuBits : UINT {
    UPDATE_MENU_UPDATE_NOW = 1,
    UPDATE_MENU_REMIND_ON = 2,
    UPDATE_MENU_REMIND_OFF = 4,
};

// Shapes popup 129 for the stored choices: removes the update and launch items whose bits are clear and
// checks the item of the launch choice (0 nothing, 1 web page, 2 portal, 3 media application).
void ShapeTrayPopup(HMENU popup, int launchChoice, UINT launchAvailability, UINT updateMenuBits);
// The items of a menu as one line: command ids, "*" after a checked one, "-" for a separator and a
// sub-menu in parentheses.
CString DescribeMenu(HMENU menu);

class CSystemTray : public CWnd {
public:
    // Bounded wait for a shell that is not running yet (log-on): tries and the pause between them.
    struct AddRetry {
        int attempts = 10;
        DWORD pauseMs = 1000;
    };

    CSystemTray() = default;
    ~CSystemTray() override;

    // No parent: a hidden window of its own gets the callback message. FALSE when the icon cannot be
    // shown at all; a shell that stays away for every try still counts as created, as the icon is added
    // again when the shell announces itself ("TaskbarCreated").
    BOOL Create(CWnd* parent, UINT callbackMessage, const char* tooltip, HICON icon, UINT id,
                const char* iconName = "");
    void SetAddRetry(const AddRetry& retry) { m_retry = retry; }

    void HideIcon();
    void ShowIcon();
    BOOL IsEnabled() const { return m_bEnabled; }
    BOOL IsHidden() const { return m_bHidden; }

    BOOL SetIcon(HICON icon, const char* iconName);
    BOOL SetIconById(UINT resourceId);
    BOOL SetStandardIcon(LPCSTR systemIcon, const char* iconName);
    BOOL SetTooltipText(const char* text);
    BOOL SetTooltipTextById(UINT stringId);
    CString GetTooltipText() const { return m_nid.szTip; }
    // Text cut to 255 bytes, title to 63, never inside a double-byte character; an empty text with no
    // title removes a balloon that is showing.
    BOOL ShowBalloon(const char* text, const char* title, DWORD infoFlags, UINT seconds);
    BOOL ShowBalloonById(UINT textId, UINT titleId, DWORD infoFlags);
    BOOL SetMenuDefaultItem(UINT item, BOOL byPosition);

    void SetLaunchAvailability(UINT bits) { m_launchAvailability = bits; }
    UINT GetLaunchAvailability() const { return m_launchAvailability; }
    void SetUpdateMenuBits(UINT bits) { m_updateMenuBits = bits; }
    UINT GetUpdateMenuBits() const { return m_updateMenuBits; }

    // Hooks of the window that owns the menu's commands: run before the popup is built, and when a
    // balloon is clicked.
    std::function<void()> onMenuOpening;
    std::function<void()> onBalloonClick;
    // The launch choice checked in the popup, asked of its owner each time the popup is built (none:
    // the web page).
    std::function<int()> launchChoice;

    virtual LRESULT OnTrayNotification(WPARAM iconId, LPARAM message);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    BOOL AddWithRetry();
    BOOL Modify(UINT flags);
    void ShowPopup();
    HWND OwnerWindow() const;

    NOTIFYICONDATAA m_nid{};
    CString m_iconName;
    BOOL m_bEnabled = FALSE;
    BOOL m_bHidden = FALSE;
    UINT m_defaultItem = 0;
    BOOL m_defaultByPos = TRUE;
    UINT m_launchAvailability = LAUNCH_AVAIL_WEB_PAGE | LAUNCH_AVAIL_NOTHING;
    UINT m_updateMenuBits = UPDATE_MENU_REMIND_ON;
    AddRetry m_retry;
};
