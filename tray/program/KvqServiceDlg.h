// CKvqServiceDlg: the tray program's hidden main dialog ("KvqService"): it starts the phone library,
// owns the tray icon and the application log, receives the library's and the workers' messages and the
// tray menu's commands, runs the four timers and serves the launcher service's pipe. It is the host of
// the update components, which it hands its update messages, commands and timers, and of the current
// phone, which it hands the library's announcements and the phone's commands.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxWin.h"
#include "tray/AppLog.h"
#include "tray/DialogTask.h"
#include "tray/DialogTimers.h"
#include "tray/PipeServer.h"
#include "tray/RoutingTable.h"
#include "tray/SystemTray.h"
#include "tray/TrayEnvironment.h"
#include "tray/phone/CurrentPhone.h"
#include "tray/phone/CurrentPhoneHost.h"
#include "update/MainDialogUpdates.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateHost.h"

#include <atomic>
#include <memory>
#include <vector>

class CAboutDlg;

class CKvqServiceDlg : public CDialog, public IUpdateHost, public ICurrentPhoneHost {
public:
    enum TimerId : UINT_PTR {
        TIMER_AUTO_UPDATE = 1,
        TIMER_ROUTING_TABLE = 2,
        TIMER_KZUM_CHECK = 3,
        TIMER_DOTNET_RETRY = 4,
    };
    // Work of the dialog on threads of its own, by the tag of its result message.
    enum TaskKind : DWORD {
        TASK_ROUTING_TABLE = 1,
        TASK_FIRST_START_REPORT = 2,
    };

    explicit CKvqServiceDlg(CWnd* parent = nullptr, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());
    ~CKvqServiceDlg() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // IUpdateHost: what the update components ask of this dialog.
    HWND OwnerWindow() const override { return m_hWnd; }
    HINSTANCE ResourceModule() const override;
    CString LoadText(UINT id) override;
    int ShowMessageBox(const CString& text, UINT buttons) override;
    void ShowBalloon(const CString& text, UINT titleId, DWORD infoFlags, UINT seconds) override;
    void ShowIconWithTooltip(UINT tooltipId) override;
    void SetUpdateMenuBits(DWORD bits) override;
    bool IsDotNetTimerAlive() const override { return m_bDotNetTimerAlive.load() != FALSE; }
    // Called by the update manager's threads: arms the .NET retry timer (on this dialog's thread).
    void StartDotNetTimer() override;
    bool IsPhoneAttached() const override { return m_phone->IsAttached(); }
    // Asked by the update components and the current phone alike.
    BOOL CheckCorvaAppRunning() override;
    void StartUpdateCheck() override;
    void ArmTimer(UINT_PTR id, ULONGLONG periodMs) override;
    void KillTimer(UINT_PTR id) override;
    void WriteKzumCheckTime() override;

    // ICurrentPhoneHost: what the current phone asks of this dialog.
    CAppLog* AppLog() const override { return m_pLog.get(); }
    const TrayEnvironment& Environment() const override { return m_env; }
    void SetTrayTooltip(UINT textId) override;
    void ShowTrayIcon() override;
    void HideTrayIcon() override;
    void ShowPhoneBalloon(UINT textId, UINT seconds) override;
    void ClearBalloon() override;
    void SetLaunchAvailability(UINT bits) override;
    // Called by the phone's threads: the mailbox is emptied on this dialog's thread.
    void WakeDialogThread() override;
    bool IsLanguageSupported() const override;
    bool HasPendingSoftwareUpdate() const override;
    bool IsRemindOn() const override;
    bool IsDeviceDataReady() const override;
    bool SetConnectedDevice(const ConnectedDeviceInfo& device) override;
    void RegisterAndroidPhone() override;
    CString ConnectionTestUrl(bool& set) const override;
    bool OpenAddress(const CString& browser, const CString& address) override;
    bool StartProgram(const CString& program, const CString& folder) override;

    static BOOL IsProcessRunning(const char* programName);
    // The pipe-server thread; the last step of the initialisation.
    void StartPipeServer();

    CAppLog* GetLog() const { return m_pLog.get(); }
    CSystemTray& Tray() { return m_tray; }

private:
    // Initialisation and end.
    void ReadGeneralOptions();
    void ReadRoutingSwitches();
    void ScheduleAutoUpdateAtStart();
    void InitializeQtk();
    void Shutdown();
    bool IsOurs(WPARAM wParam) const { return static_cast<DWORD>(wParam >> 32) == m_cookie; }
    WPARAM Tagged(DWORD low) const { return (static_cast<WPARAM>(m_cookie) << 32) | low; }

    // Timers.
    void ScheduleRoutingTableTimer();
    void OnRoutingTableTimer();
    void OnRoutingTableDownloaded(LPARAM result);
    void ScheduleAutoUpdateTimer();
    void OnKzumCheckTimer();

    // Windows integration.
    void RegisterShellHook();
    void RegisterDeviceNotifications(const GUID& interfaceClass);
    void OnShellWindowCreated(HWND window);
    void OnInterfaceArrival(const CString& link);

    // What waited while the phone was attached: the routing-table download and the update check.
    void RunWorkPutOffByPhone();
    // The first-start report.
    void SendInstalledApMessage();
    void OnInstalledApMessageSent(LPARAM status);

    // The update components' side of the dialog.
    void CreateSrpClient();
    BOOL StartSrpUpdateCheck();
    void CreateUpdateManager();
    void RefreshKzumMenu();
    void StartKzumCheckThread();
    void RunDotNetInstallation();
    void OnTrayMenuOpening();
    void OnTrayBalloonClicked();
    void DeleteUpdateComponents();

    // Message map handlers.
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnWindowPosChanging(WPARAM, LPARAM);
    LRESULT OnEraseBkgnd(WPARAM, LPARAM);
    LRESULT OnDeviceArrival(WPARAM, LPARAM);
    LRESULT OnDeviceRemoval(WPARAM, LPARAM);
    LRESULT OnDevicePreConnect(WPARAM, LPARAM);
    LRESULT OnDevicePreDisconnect(WPARAM, LPARAM);
    LRESULT OnFinishCheckForUpdates(WPARAM, LPARAM);
    LRESULT OnFinishCheckDevice(WPARAM, LPARAM);
    LRESULT OnTrayIconLBUTTONDBLCLK(WPARAM, LPARAM);
    LRESULT OnCheckForUpdates(WPARAM, LPARAM);
    LRESULT OnLaunchWebPage(WPARAM, LPARAM);
    LRESULT OnLaunchNothing(WPARAM, LPARAM);
    LRESULT OnAbout(WPARAM, LPARAM);
    LRESULT OnLaunchPhonePortal(WPARAM, LPARAM);
    LRESULT OnLaunchMediaApp(WPARAM, LPARAM);
    LRESULT OnUpdateSWNow(WPARAM, LPARAM);
    LRESULT OnEnableRemind(WPARAM, LPARAM);
    LRESULT OnDisableRemind(WPARAM, LPARAM);
    LRESULT OnDeviceChange(WPARAM, LPARAM);
    LRESULT OnShowUpdateDialog(WPARAM, LPARAM);
    LRESULT OnRegisterDevice(WPARAM, LPARAM);
    // Our own: the end request of the pipe, workers' results, the end of the session.
    LRESULT OnEndRequest(WPARAM, LPARAM);
    static BOOL CALLBACK CancelModalBox(HWND window, LPARAM mainDialog);
    LRESULT OnTaskDone(WPARAM, LPARAM);
    LRESULT OnArmDotNetTimer(WPARAM, LPARAM);
    LRESULT OnDialogWork(WPARAM, LPARAM);
    LRESULT OnEndSession(WPARAM, LPARAM);

    TrayEnvironment m_env;

    CString m_strMtpLink;
    CSystemTray m_tray;
    DWORD m_needDownloadRoutingTable = 0;
    LONGLONG m_lastUpdateTime = 0;
    CString m_programFolder;
    std::unique_ptr<CAppLog> m_pLog;
    std::atomic<BOOL> m_bDotNetTimerAlive{FALSE};
    CString m_checkTimeText;
    int m_routingTableCycle = 1;
    int m_autoUpdateCycle = 3;
    BOOL m_androidMtp = FALSE;
    DWORD m_firstTimeStartup = 0;
    std::unique_ptr<tray::CPipeServer> m_pipeServer;
    HICON m_hIcon = nullptr;

    // Our own.
    CString m_productVersion;
    tray::DialogTimers m_timers;
    UINT m_shellHookMessage = 0;
    bool m_shellHookRegistered = false;
    std::vector<HDEVNOTIFY> m_notifications;
    std::vector<CString> m_earlyFailures;  // logged once the log exists
    DWORD m_cookie = 0;
    bool m_qtkStarted = false;
    tray::DialogTask m_routingDownload;
    tray::DialogTask m_firstStartReport;
    CAboutDlg* m_pAbout = nullptr;
    // The update check's flags (driver and program check, running, user request, NeedUpdate), the
    // update components' settings and the components themselves.
    UpdateCheckState m_updateState;
    UpdateEnvironment m_updateEnv;
    std::unique_ptr<CMainDialogUpdates> m_updates;

    // The current phone, its threads and their mailbox to this dialog's thread.
    std::unique_ptr<CCurrentPhone> m_phone;
};
