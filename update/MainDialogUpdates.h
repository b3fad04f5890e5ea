// The main dialog's side of the updates: it owns the SRP client and the update manager, turns their
// finish messages into prompts, installers, balloons and the update menu, and runs the tray commands
// that start an update check, the phone software update and the reminders. The dialog forwards its
// messages, commands and timers here and implements IUpdateHost for the tray, timers and prompts.
// The tray program reaches the update manager only through this class.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/SystemTray.h"
#include "tray/TrayMessages.h"
#include "update/RegisteredDevice.h"
#include "update/SignatureCheck.h"
#include "update/SrpClient.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateHost.h"

#include <memory>

class CKzumServiceDlg;

// The dialog's update-check members that this code reads and writes.
struct UpdateCheckState {
    BOOL driverCheck = TRUE;  // ENABLE_DRIVER_CHECK
    BOOL apCheck = TRUE;      // ENABLE_AP_CHECK
    BOOL updateRunning = FALSE;
    BOOL userRequest = FALSE;  // the running check was started from the tray menu
    DWORD needUpdate = 0;
};

class CMainDialogUpdates {
public:
    static constexpr UINT kTimerAutoUpdate = 1;
    static constexpr UINT kTimerKzumCheck = 3;

    CMainDialogUpdates(IUpdateHost& host, UpdateCheckState& state, CAppLog* log, const UpdateEnvironment& env);
    ~CMainDialogUpdates();

    // Made during the dialog's initialisation: the SRP client right after the settings, the update
    // manager after the first-start report.
    void CreateSrpClient(const CString& programVersion);
    void CreateUpdateManager();
    CSrpClient* Srp() const { return m_srp.get(); }
    // The update manager itself, for its tests; the program uses the operations below.
    CKzumServiceDlg* Kzum() const { return m_kzum.get(); }

    // The last steps of the dialog's update check: empty the download folder, start the worker.
    BOOL StartSrpUpdateCheck();
    // What the registered-phone check's timer and the .NET retry timer start.
    void StartKzumCheckThread();
    void RunDotNetInstallation();

    LRESULT OnFinishCheckForUpdates(WPARAM wParam, LPARAM lParam);
    LRESULT OnFinishCheckDevice(WPARAM wParam, LPARAM lParam);
    void OnCheckForUpdates();
    void OnUpdateSWNow();
    void OnEnableRemind();
    void OnDisableRemind();
    LRESULT OnShowUpdateDialog();
    LRESULT OnRegisterDevice();
    void RefreshKzumMenu();
    int RunProgramInstaller(const UpdateFinish& finish);
    int RunDriverInstaller(const UpdateFinish& finish);

    // The tray's side: the menu is about to open; a balloon was clicked (TRUE when it was ours and the
    // dialog was asked to show the update dialog).
    void OnTrayMenuOpening();
    BOOL OnTrayBalloonClicked();
    // A phone software update is pending (the icon stays shown when the phone goes).
    BOOL HasPendingSoftwareUpdate() const;

    // The current phone's side: reminders are on; registration data of the connected phone are ready
    // and not yet registered; the connected phone's data handed over (false while earlier ones are ready).
    bool IsRemindOn() const;
    bool IsDeviceDataReady() const;
    bool SetConnectedDevice(const ConnectedDeviceInfo& device);

private:
    void Balloon(UINT textId, UINT seconds = 10);
    BOOL AskToInstall(const char* what);
    int RunInstaller(const UpdateFinish& finish);

    IUpdateHost& m_host;
    UpdateCheckState& m_state;
    CAppLog* m_pLog;
    UpdateEnvironment m_env;
    std::unique_ptr<CSrpClient> m_srp;
    std::unique_ptr<CKzumServiceDlg> m_kzum;
    // The installer last started, held open and unchangeable while msiexec reads it.
    CVerifiedFile m_heldInstaller;
};
