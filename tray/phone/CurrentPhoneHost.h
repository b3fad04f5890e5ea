// What the current phone needs from the program around it: the tray icon and menu, the log, the
// program's settings, starting what the user opens, and a turn on the program's own thread. The main
// dialog implements it; each call runs on the dialog's thread unless it says otherwise.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/ConnectedDeviceInfo.h"
#include "tray/TrayEnvironment.h"

#include <windows.h>

class ICurrentPhoneHost {
public:
    virtual ~ICurrentPhoneHost() = default;

    // The log (null before it exists) and the folder and keys of Halvane.ini and the routing table
    // (any thread).
    virtual CAppLog* AppLog() const = 0;
    virtual const TrayEnvironment& Environment() const = 0;

    // The tray icon as the phone shows it.
    virtual void SetTrayTooltip(UINT textId) = 0;
    virtual void ShowTrayIcon() = 0;
    virtual void HideTrayIcon() = 0;
    // A balloon with the program's title and the information icon; cleared by an empty one.
    virtual void ShowPhoneBalloon(UINT textId, UINT seconds) = 0;
    virtual void ClearBalloon() = 0;
    // The launch items of the tray menu that this phone offers (the menu asks the phone for the
    // launch choice).
    virtual void SetLaunchAvailability(UINT bits) = 0;

    // Wakes the dialog's thread to run the phone's waiting work (any thread).
    virtual void WakeDialogThread() = 0;

    // Whether one of the maker's own programs runs (any thread).
    virtual BOOL CheckCorvaAppRunning() = 0;
    // Whether the program's language has its resources: without them no icon is shown.
    virtual bool IsLanguageSupported() const = 0;
    // Whether a software update waits for the user, which keeps the icon when the phone goes.
    virtual bool HasPendingSoftwareUpdate() const = 0;
    // The update manager's side of an Android phone's registration: whether it reminds of new phone
    // software (only then are phones registered) and whether registration data are ready (any thread);
    // the data of a phone read whole, which then are ready (false while earlier ones still are); and
    // the end of the state machine, which starts the registration after what the dialog's thread has
    // queued.
    virtual bool IsRemindOn() const = 0;
    virtual bool IsDeviceDataReady() const = 0;
    virtual bool SetConnectedDevice(const ConnectedDeviceInfo& device) = 0;
    virtual void RegisterAndroidPhone() = 0;
    // The connection test's address: Halvane.ini's when it names one (set true), else the shipped one
    // (any thread).
    virtual CString ConnectionTestUrl(bool& set) const = 0;

    // The browser started with the address as its argument; with no browser, the shell opens the
    // address (any thread).
    virtual bool OpenAddress(const CString& browser, const CString& address) = 0;
    // A program started in its folder (any thread).
    virtual bool StartProgram(const CString& program, const CString& folder) = 0;
};
