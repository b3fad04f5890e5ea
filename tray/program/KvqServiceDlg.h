// CKvqServiceDlg: the tray program's hidden main dialog ("KvqService"): it starts the phone library,
// owns the tray icon and the application log, receives the library's and the workers' messages and the
// tray menu's commands, runs the four timers and serves the launcher service's pipe. It is the host of
// the update components, which it hands its update messages, commands and timers.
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
#include "tray/phone/Phone.h"
#include "update/MainDialogUpdates.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateHost.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CAboutDlg;

struct InterfaceRecord {
    QTKInterfaceType type;
    CString name;
};

class CKvqServiceDlg : public CDialog, public IUpdateHost {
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
    bool IsPhoneAttached() const override { return !m_interfaces.IsEmpty(); }
    BOOL CheckCorvaAppRunning() override;
    void StartUpdateCheck() override;
    void ArmTimer(UINT_PTR id, ULONGLONG periodMs) override;
    void KillTimer(UINT_PTR id) override;
    void WriteKzumCheckTime() override;

    static BOOL IsProcessRunning(const char* programName);
    // The pipe-server thread; the last step of the initialisation.
    void StartPipeServer();
    // The proxy exception lists (run on the Android-launch thread).
    void CheckProxySettings();

    CAppLog* GetLog() const { return m_pLog.get(); }
    QTKDeviceId GetCurrentDeviceId() const { return m_currentDeviceId.load(); }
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

    // Phone arrival and removal.
    BOOL AddInterfaceRecord(QTKInterfaceType type, const CString& name);
    BOOL GetCMDProtocol(QTKInterfaceType type, const CString& name);
    BOOL IsModeInterface(QTKInterfaceType type) const;
    BOOL IsAndroidDataCard();
    void ReleaseInterface(QTKDeviceId id, const CString& name);
    void ForgetPhone(const char* logText, QTKDeviceId id);
    BOOL IsTornelComposite();
    BOOL IsKnownAndroidDevice();
    BOOL IsPwxMsdDevice();
    BOOL IsStateMachineEnabled();
    void NoteAndroidInterface(QTKInterfaceType type);
    void PostRemovalToCollection();

    // One arrival of the current phone as its worker threads see it.
    struct PhoneWork {
        QTKDeviceId id = QTK_NO_DEVICE_ID;
        BYTE mode = MODE_NONE;
        DWORD generation = 0;
        PhonePresencePtr presence;
        int launchFlag = 1;
    };
    PhoneWork CurrentWork() const;
    // True while the work's phone is the current one and the program goes on.
    bool IsStillCurrent(const PhoneWork& work) const;

    // Phone-data collection (its own file).
    void ReadPhoneSettings();
    void StartPhoneDataCollection();
    void PhoneDataCollectionThread(const PhoneWork& work, HANDLE stop);
    void ReleaseAllInterfaces(QTKDeviceId id);
    BOOL TestPhoneDataConnection(HANDLE stop);
    bool StartPhoneWorker(std::function<void(HANDLE stop)> body, DWORD* threadId = nullptr);
    // Stops every phone worker within one bound; false when one still runs (it then keeps all it uses).
    bool JoinPhoneWorkers();
    // Runs the action on the dialog's thread (balloons, tooltips, menu state, what was opened); dropped
    // when the phone of that generation is no longer current (generation 0: always run).
    void RunOnDialogThread(std::function<void()> action, DWORD generation = 0);
    void ShowWorkBalloon(const PhoneWork& work, UINT textId, UINT seconds);
    void ClearWorkBalloon(const PhoneWork& work);

    // Landing pages (their own file).
    BOOL IsLandingEnabled();
    void LaunchLandingZone(const PhoneWork& work, CStringArray& phoneInfo);
    void BuildLandingUrl(const PhoneWork& work, CStringArray& phoneInfo, const CString& address);
    // Opens the address with the default browser, else through the shell; what was opened is kept for
    // the double click.
    void OpenAddress(const PhoneWork& work, const CString& address);

    // Android phones (their own file).
    void StartAndroidAppLaunch();
    void LaunchAndroidAppThread(const PhoneWork& work, HANDLE stop);
    void LaunchApps(const PhoneWork& work, HANDLE stop);
    void CollectAndroidRegistration(const PhoneWork& work);
    BOOL IsMediaAppInstalled(const PhoneWork& work, CString& path);
    BOOL LaunchPhonePortal(const PhoneWork& work, HANDLE stop, CString& address);
    void OpenPhonePortal(const PhoneWork& work, const CString& address);
    void LaunchMediaApp(const PhoneWork& work, const CString& path);
    void CollectAndRelease(const PhoneWork& work);
    void FinishAndroidStateMachine(const PhoneWork& work, bool composite);
    void SetLaunchFlagFromWorker(const PhoneWork& work, int flag);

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
    BOOL UpdateManagerHasNewSoftware() const;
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
    void SetLaunchFlag(int flag);

    TrayEnvironment m_env;

    // The current phone: its interfaces, id and command protocol.
    CArray<InterfaceRecord> m_interfaces;
    std::atomic<QTKDeviceId> m_currentDeviceId{QTK_NO_DEVICE_ID};
    BYTE m_phoneMode = MODE_NONE;
    CString m_strURL;
    CString m_strWebBrower;
    CString m_strMtpLink;
    CSystemTray m_tray;
    CStringArray m_phoneInfo;
    DWORD m_needDownloadRoutingTable = 0;
    LONGLONG m_lastUpdateTime = 0;
    CString m_programFolder;
    std::unique_ptr<CAppLog> m_pLog;
    int m_launchFlag = 1;
    BOOL m_bFirefoxRunning = FALSE;
    std::atomic<BOOL> m_bDotNetTimerAlive{FALSE};
    CString m_checkTimeText;
    int m_routingTableCycle = 1;
    int m_autoUpdateCycle = 3;
    BOOL m_androidMtp = FALSE;
    DWORD m_firstTimeStartup = 0;
    BYTE m_androidState = 0;
    std::unique_ptr<tray::CPipeServer> m_pipeServer;
    CString m_mediaAppPath;
    CString m_phonePortal;
    AndroidPidList m_androidPids;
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

    // The current phone's arrival: a new generation each time a phone becomes current (device ids are
    // reused at once), and its removal mark, which every thread working on it checks.
    std::atomic<DWORD> m_phoneGeneration{0};
    PhonePresencePtr m_presence;
    CString m_portalNetwork = "192.168.0.0/16";
    // The phone's worker threads: joined before the dialog ends.
    struct PhoneWorker {
        std::unique_ptr<platform::WorkerThread> thread;
        DWORD generation = 0;
        bool collection = false;
    };
    std::vector<PhoneWorker> m_workers;
    DWORD m_collectionThreadId = 0;
    std::mutex m_workLock;
    std::deque<std::pair<DWORD, std::function<void()>>> m_work;
    std::mutex m_phoneInfoLock;
};
