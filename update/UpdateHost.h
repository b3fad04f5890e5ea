// What the update components need from the main dialog. The dialog implements it; each call runs on
// the user-interface thread unless it says otherwise.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

class IUpdateHost {
public:
    virtual ~IUpdateHost() = default;

    // The main dialog's window: the target of the finish messages (any thread).
    virtual HWND OwnerWindow() const = 0;
    // The module whose resources hold the texts and dialogs (the language DLL, else the program).
    virtual HINSTANCE ResourceModule() const = 0;
    virtual CString LoadText(UINT id) = 0;

    // A message box with no owner, topmost, the program's icon 2056 and caption string 3, its buttons
    // relabelled in the user's language; MB_OK or MB_OKCANCEL. IDOK, IDCANCEL.
    virtual int ShowMessageBox(const CString& text, UINT buttons) = 0;
    virtual void ShowBalloon(const CString& text, UINT titleId, DWORD infoFlags, UINT seconds) = 0;
    virtual void ShowIconWithTooltip(UINT tooltipId) = 0;
    virtual void SetUpdateMenuBits(DWORD bits) = 0;

    // The .NET retry timer: read and armed from the update manager's threads.
    virtual bool IsDotNetTimerAlive() const = 0;
    virtual void StartDotNetTimer() = 0;

    virtual bool IsPhoneAttached() const = 0;
    virtual BOOL CheckCorvaAppRunning() = 0;
    // The dialog's update check (it re-arms the automatic update check's timer, empties the download folder, starts the
    // worker).
    virtual void StartUpdateCheck() = 0;
    // Kills the window timer and arms it again with the period.
    virtual void ArmTimer(UINT_PTR id, ULONGLONG periodMs) = 0;
    virtual void KillTimer(UINT_PTR id) = 0;
    // The present time as KzumCheckTime under the product key.
    virtual void WriteKzumCheckTime() = 0;
};
