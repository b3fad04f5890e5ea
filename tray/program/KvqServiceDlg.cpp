// CKvqServiceDlg: construction, message map, start-up sequence and end.
#include "tray/program/KvqServiceDlg.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/device/DeviceApi.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/AboutDlg.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/CorvaAppProbe.h"
#include "tray/TimerSchedule.h"
#include "tray/TrayMessages.h"
#include "tray/TrayUtil.h"
#include "update/UpdateMessages.h"

#include <objbase.h>

#include <cstring>

namespace {

// Runs the tray program's hidden dialog on one window thread, from construction to shutdown.
// Initialisation creates the log, reads the settings, sets up the tray icon, starts the phone
// library, arms the timers and opens the pipe last, since later steps use what earlier ones set
// up. Messages pass WindowProc, which picks out the shell hook, and then the map in OnWndMsg. The
// end request and task results carry m_cookie in the upper half of wParam, and their handlers drop
// a message without it. A pipe request or the end of the Windows session ends the modal loop, and
// the destructor then stops the threads before their shared objects go.
constexpr UINT kTrayIconId = 129;

DWORD NewCookie()
{
    GUID g{};
    CoCreateGuid(&g);
    // Data2 has 16 bits and is shifted into the upper half. The tick count still varies the value
    // if the GUID stays zero.
    DWORD cookie = g.Data1 ^ (static_cast<DWORD>(g.Data2) << 16) ^ GetTickCount();
    // Zero is replaced by 1, because an ordinary message with a small wParam has an upper half of
    // 0 and would pass IsOurs under a zero cookie.
    return cookie ? cookie : 1;
}

using Entry = MessageMapEntry<CKvqServiceDlg>;

}  // namespace

// m_phone is the last declared member, so it is built after all the others, m_env included, and
// destroyed before them. The host it receives has no window yet, and AppLog() returns null until
// OnInitDialog creates the log.
CKvqServiceDlg::CKvqServiceDlg(CWnd* parent, const TrayEnvironment& env)
    : CDialog(IDD_KVQSERVICE_DIALOG, parent), m_env(env), m_phone(std::make_unique<CCurrentPhone>(*this))
{
    m_hIcon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_MAIN_ICON));
}

CKvqServiceDlg::~CKvqServiceDlg()
{
    // Done here so that an initialisation which stopped at the tray icon is cleaned up too.
    Shutdown();
}

BOOL CKvqServiceDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const QTKMessageIds& qtk = QTKMessages();
    const TrayMessageIds& tray = TrayMessages();
    const UpdateMessageIds& update = UpdateMessages();
    // Built at the first message and then kept. Registered rows store the address of an id, not
    // its value, so the three id structures must stay where they were at that first call.
    static const Entry map[] = {
        {Entry::Message, WM_PAINT, nullptr, &CKvqServiceDlg::OnPaint},
        {Entry::Message, WM_TIMER, nullptr, &CKvqServiceDlg::OnTimer},
        {Entry::Message, WM_QUERYDRAGICON, nullptr, &CKvqServiceDlg::OnQueryDragIcon},
        {Entry::Message, WM_WINDOWPOSCHANGING, nullptr, &CKvqServiceDlg::OnWindowPosChanging},
        {Entry::Message, WM_ERASEBKGND, nullptr, &CKvqServiceDlg::OnEraseBkgnd},
        {Entry::Registered, 0, &qtk.deviceArrival, &CKvqServiceDlg::OnDeviceArrival},
        {Entry::Registered, 0, &qtk.mdmDeviceArrival, &CKvqServiceDlg::OnDeviceArrival},
        {Entry::Registered, 0, &qtk.deviceRemoval, &CKvqServiceDlg::OnDeviceRemoval},
        {Entry::Registered, 0, &qtk.devicePreconnect, &CKvqServiceDlg::OnDevicePreConnect},
        {Entry::Registered, 0, &qtk.devicePredisconnect, &CKvqServiceDlg::OnDevicePreDisconnect},
        {Entry::Registered, 0, &update.finishCheckForUpdates, &CKvqServiceDlg::OnFinishCheckForUpdates},
        {Entry::Registered, 0, &update.finishCheckDevice, &CKvqServiceDlg::OnFinishCheckDevice},
        {Entry::Registered, 0, &tray.trayIconButtonDblClk, &CKvqServiceDlg::OnTrayIconLBUTTONDBLCLK},
        {Entry::Command, ID_CHECK_DRIVER_UPDATE, nullptr, &CKvqServiceDlg::OnCheckForUpdates},
        {Entry::Command, ID_LAUNCH_WEB_PAGE, nullptr, &CKvqServiceDlg::OnLaunchWebPage},
        {Entry::Command, ID_LAUNCH_NOTHING, nullptr, &CKvqServiceDlg::OnLaunchNothing},
        {Entry::Command, ID_ABOUT, nullptr, &CKvqServiceDlg::OnAbout},
        {Entry::Command, ID_LAUNCH_PHONE_PORTAL, nullptr, &CKvqServiceDlg::OnLaunchPhonePortal},
        {Entry::Command, ID_LAUNCH_MEDIA_APP, nullptr, &CKvqServiceDlg::OnLaunchMediaApp},
        {Entry::Command, ID_UPDATE_SW_NOW, nullptr, &CKvqServiceDlg::OnUpdateSWNow},
        {Entry::Command, ID_SW_UPDATE_ON, nullptr, &CKvqServiceDlg::OnEnableRemind},
        {Entry::Command, ID_SW_UPDATE_OFF, nullptr, &CKvqServiceDlg::OnDisableRemind},
        {Entry::Message, WM_DEVICECHANGE, nullptr, &CKvqServiceDlg::OnDeviceChange},
        {Entry::Message, WM_KZUM_SHOW_UPDATE_DLG, nullptr, &CKvqServiceDlg::OnShowUpdateDialog},
        {Entry::Message, WM_KZUM_REGISTER_DEVICE, nullptr, &CKvqServiceDlg::OnRegisterDevice},
        // Beyond the class library's map: how workers reach this thread, and the session's end.
        {Entry::Message, WM_KVQ_END_REQUEST, nullptr, &CKvqServiceDlg::OnEndRequest},
        {Entry::Message, WM_KVQ_TASK_DONE, nullptr, &CKvqServiceDlg::OnTaskDone},
        {Entry::Message, WM_KVQ_ARM_DOTNET_TIMER, nullptr, &CKvqServiceDlg::OnArmDotNetTimer},
        {Entry::Message, WM_KVQ_DIALOG_WORK, nullptr, &CKvqServiceDlg::OnDialogWork},
        {Entry::Message, WM_ENDSESSION, nullptr, &CKvqServiceDlg::OnEndSession},
    };
    // A TRUE from the map ends the dispatch, so handlers that still want default processing, such
    // as OnPaint, call DefWindowProc themselves.
    if (DispatchMessageMap(this, map, message, wParam, lParam, result)) return TRUE;
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

BOOL CKvqServiceDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_timers.SetWindow(m_hWnd);
    // Must be set before the first Tagged() value is handed out. Changing it later would make
    // messages already tagged fail IsOurs.
    m_cookie = NewCookie();

    RegisterShellHook();
    static const GUID kNotificationClasses[] = {
        {0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}},
        {0x2C7089AA, 0x2E0E, 0x11D1, {0xB1, 0x14, 0x00, 0xC0, 0x4F, 0xC2, 0xAA, 0xE4}},
        {0x8DA8AE77, 0xD0ED, 0x4673, {0x87, 0x78, 0x0C, 0x9D, 0xA9, 0xF9, 0x67, 0xED}},
        {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}},
        {0xF33FDC04, 0xD1AC, 0x4E8E, {0x9A, 0x30, 0x19, 0xBB, 0xD4, 0xB1, 0x08, 0xAE}},
    };
    for (const GUID& interfaceClass : kNotificationClasses) RegisterDeviceNotifications(interfaceClass);

    m_androidMtp = FALSE;
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_programFolder = m_env.programFolder;
    m_pLog = std::make_unique<CAppLog>(m_programFolder);
    m_updateEnv.tray = m_env;
    m_updateEnv.LoadOverrides();
    ReadGeneralOptions();
    m_phone->ReadSettings();
    // Registration failures of the steps before the log existed.
    for (const CString& failure : m_earlyFailures) LogAlways(m_pLog.get(), LOG_PLAIN, "%s", failure.GetString());
    m_earlyFailures.clear();
    m_updateState.updateRunning = FALSE;
    m_updateState.userRequest = FALSE;

    GetProductVersion(m_productVersion, m_env);
    CreateSrpClient();
    // Fills driverCheck and apCheck, which ScheduleAutoUpdateAtStart tests below.
    ReadRoutingSwitches();

    // FALSE from OnInitDialog only tells Windows not to set the default focus; it does not close
    // the dialog.
    if (!m_tray.Create(nullptr, WM_TRAYICON_NOTIFY, "Halvane", LoadIconA(nullptr, IDI_INFORMATION), kTrayIconId,
                       "system:information"))
        return FALSE;  // the hidden dialog runs on without the library, timers, updates or pipe
    m_tray.onMenuOpening = [this] { OnTrayMenuOpening(); };
    m_tray.onBalloonClick = [this] { OnTrayBalloonClicked(); };
    m_tray.launchChoice = [this] { return m_phone->LaunchFlag(); };
    m_tray.SetTooltipTextById(IDS_TIP_NOT_CONNECTED);
    m_tray.HideIcon();
    m_tray.SetIconById(IDI_PROGRAM_ICON);
    m_tray.SetMenuDefaultItem(static_cast<UINT>(-1), TRUE);

    // Once this succeeds the library can announce phones to this window, so the tray icon and the
    // settings are ready first.
    InitializeQtk();
    ScheduleRoutingTableTimer();
    ScheduleAutoUpdateAtStart();
    m_phone->LoadAndroidProducts();
    if (m_firstTimeStartup == 1) {
        Log(m_pLog.get(), LOG_AUTO_UPDATE, "First time to start up the Tidecall");
        SendInstalledApMessage();
        Log(m_pLog.get(), LOG_AUTO_UPDATE, "Wait 30 min for first start up.");
        // 30 x 60 x 1000 ms. ScheduleAutoUpdateAtStart arms nothing on a first start, so the two
        // do not compete for this timer.
        ArmTimer(TIMER_AUTO_UPDATE, 1800000);
    }

    m_bDotNetTimerAlive = FALSE;
    Log(m_pLog.get(), LOG_KZUM, "Start up:set a 60 min timer");
    CreateUpdateManager();
    ArmTimer(TIMER_KZUM_CHECK, m_updateEnv.kzumFirstCheckMs);

    RefreshKzumMenu();
    // Last, because an end request can come as soon as the pipe runs.
    StartPipeServer();
    return TRUE;
}

// Needs m_pLog to exist, as it sets the log's level. m_firstTimeStartup must be known before the
// update scheduling in OnInitDialog branches on it.
void CKvqServiceDlg::ReadGeneralOptions()
{
    CConfigXmlHelper settings(m_pLog.get(), m_env);
    DWORD value = 0;
    settings.GetOption(GeneralOption::LastUpdateTime, value);
    m_lastUpdateTime = tray::StoredSeconds(value);  // a missing key: long ago, so a check is due
    settings.GetOption(GeneralOption::NeedUpdate, m_updateState.needUpdate);
    settings.GetOption(GeneralOption::NeedDownloadRoutingTable, m_needDownloadRoutingTable);
    settings.GetOption(GeneralOption::LogLevel, value);
    m_pLog->SetLevel(value);
    settings.GetOption(GeneralOption::FirstTimeStartup, m_firstTimeStartup);
}

void CKvqServiceDlg::ReadRoutingSwitches()
{
    // The table object lives for this statement only; what is needed later is copied into members.
    RoutingSettings s = CRoutingTable(m_pLog.get(), m_env).ReadSettings();
    m_updateState.driverCheck = s.driverCheck;
    m_updateState.apCheck = s.apCheck;
    m_routingTableCycle = s.routingTableCycle;
    m_autoUpdateCycle = s.autoUpdateCycle;
}

void CKvqServiceDlg::ScheduleAutoUpdateAtStart()
{
    // One switch is enough to go on: with driverCheck 0, apCheck 1 and m_firstTimeStartup 0 the
    // timer is scheduled. With both off, the first-start test is not reached.
    if (!m_updateState.driverCheck && !m_updateState.apCheck)
        Log(m_pLog.get(), LOG_AUTO_UPDATE, "AutoUpdate disabled, not running");
    else if (m_firstTimeStartup == 1)
        Log(m_pLog.get(), LOG_PLAIN, "First time start up, don't run autoupdate now.");
    else
        ScheduleAutoUpdateTimer();
}

void CKvqServiceDlg::InitializeQtk()
{
    CString pids;
    CConfigXmlHelper(m_pLog.get(), m_env).GetProfileString("AndroidDataCard", "PID", pids);
    // A failure here is only logged, and the library is initialised all the same.
    if (QTKInitSetupParams("NEGLECT_MODEM", "MODEM_MODE_PIDS", pids, CString()) == QTK_OK)
        Log(m_pLog.get(), LOG_PLAIN, "QTKInitSetupParams Passed.");
    else
        LogAlways(m_pLog.get(), LOG_PLAIN, "QTKInitSetupParams Failed");
    auto params = std::make_unique<QTKInitParams>();  // the INI folder makes it 64 KB: not on the stack
    params->flags = 13;
    params->notificationWindow = m_hWnd;
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = 0;
    params->tcmdOption = 8;
    params->initMode = QTK_INITMODE_NORMAL;
    params->detectionCallback = {nullptr, nullptr};
    params->deviceIdMode = QTK_DEVICEID_BY_TID;
    // params is freed when this method returns, so the library must be done with it by then. On
    // failure the program runs on and m_qtkStarted stays false.
    if (QTKInitializeAndRegisterEx(params.get()) == QTK_OK) {
        m_qtkStarted = true;
        Log(m_pLog.get(), LOG_PLAIN, "QTK normal Intitialize Passed.");
    } else {
        LogAlways(m_pLog.get(), LOG_PLAIN, "QTK normal Intitialize Failed");
    }
}

void CKvqServiceDlg::StartPipeServer()
{
    // The window handle and the tag are copied into the callback, so the pipe thread reads no
    // member of the dialog when it asks for the end.
    HWND window = m_hWnd;
    // The cookie takes the upper 32 bits, which relies on a 64-bit WPARAM: cookie 0x1234ABCD with
    // low part 0 gives 0x1234ABCD00000000.
    WPARAM tag = Tagged(0);
    // Sent, not posted: a sent message is taken before every posted one, so the end request overtakes
    // whatever device announcements and timers are queued; the pipe thread does not wait for it.
    m_pipeServer = std::make_unique<tray::CPipeServer>(
        m_pLog.get(), [window, tag] { ::SendNotifyMessageA(window, WM_KVQ_END_REQUEST, tag, 0); });
    m_pipeServer->Start();
}

void CKvqServiceDlg::Shutdown()
{
    // Threads first (they post to this window and log), then the library, then what it reported to.
    if (m_pipeServer) m_pipeServer->Stop();
    if (!m_phone->JoinWorkers()) {
        // A phone worker inside a call that would not end: what it uses (this dialog, the library)
        // must not be freed under it, so the process ends here, as it would have ended the thread.
        LogAlways(m_pLog.get(), LOG_PLAIN, "Phone work did not stop, end the program without clean-up");
        // Does not return, so neither the steps below nor the member destructors run.
        ExitProcess(0);
    }
    m_routingDownload.Stop(platform::WorkerThread::kJoinOnDestroyMs);
    m_firstStartReport.Stop(platform::WorkerThread::kJoinOnDestroyMs);
    // Pairs QTKUninitialize with a successful initialisation. Clearing the flag keeps a second
    // call from repeating it.
    if (m_qtkStarted) {
        QTKUninitialize();
        m_qtkStarted = false;
    }
    for (HDEVNOTIFY registration : m_notifications) platform::device::Api().UnregisterDeviceNotification(registration);
    m_notifications.clear();
    DeleteUpdateComponents();
    m_pipeServer.reset();
}

BOOL CKvqServiceDlg::CheckCorvaAppRunning()
{
    // The :: selects the free function; the bare name would find this member, which takes no
    // arguments.
    return ::CheckCorvaAppRunning(m_pLog.get(), m_env);
}

BOOL CKvqServiceDlg::IsProcessRunning(const char* programName)
{
    // Without the :: this would call itself without end, since the member takes the same argument.
    return ::IsProcessRunning(programName);
}

// ---- Small handlers -------------------------------------------------------------------------------

LRESULT CKvqServiceDlg::OnPaint(WPARAM wParam, LPARAM lParam)
{
    if (!IsIconic()) return DefWindowProc(WM_PAINT, wParam, lParam);
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(m_hWnd, &ps);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    // Centres the icon, with the + 1 rounding an odd remainder up: a client width of 37 and an
    // icon of 32 give (37 - 32 + 1) / 2 = 3.
    int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CKvqServiceDlg::OnQueryDragIcon(WPARAM, LPARAM)
{
    return reinterpret_cast<LRESULT>(m_hIcon);
}

LRESULT CKvqServiceDlg::OnWindowPosChanging(WPARAM wParam, LPARAM lParam)
{
    // The dialog never becomes visible, whatever asks to show it.
    reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
    // Windows reads the changed flags back from the same structure, while the requested size and
    // position stay as they were.
    return DefWindowProc(WM_WINDOWPOSCHANGING, wParam, lParam);
}

LRESULT CKvqServiceDlg::OnEraseBkgnd(WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(WM_ERASEBKGND, wParam, lParam);
}

LRESULT CKvqServiceDlg::OnAbout(WPARAM, LPARAM)
{
    CString version;
    GetProductVersion(version, m_env);
    CAboutDlg about(m_programFolder, version);
    // DoModal runs its own message loop, so OnEndRequest can arrive while the box is open and
    // needs this pointer. The box is on the stack, so the pointer is cleared as soon as DoModal
    // returns.
    m_pAbout = &about;
    about.DoModal();
    m_pAbout = nullptr;
    return 0;
}

LRESULT CKvqServiceDlg::OnEndRequest(WPARAM wParam, LPARAM)
{
    if (!IsOurs(wParam)) return 0;
    // A box or menu of this thread would hold the end back until the user closed it: the About box, the
    // install prompt and the update-available dialog are cancelled.
    if (m_pAbout) m_pAbout->EndDialog(IDCANCEL);
    // The main dialog's handle goes along so that the callback can leave it out; it is ended by
    // EndDialog below.
    EnumThreadWindows(GetCurrentThreadId(), &CKvqServiceDlg::CancelModalBox, reinterpret_cast<LPARAM>(m_hWnd));
    EndMenu();
    EndDialog(IDCANCEL);
    return 0;
}

BOOL CALLBACK CKvqServiceDlg::CancelModalBox(HWND window, LPARAM mainDialog)
{
    // Longer class names are cut to 15 characters, which cannot turn them into the six-character
    // name compared below.
    char name[16] = {};
    // "#32770" is the window class of Windows dialogs and message boxes. The Cancel click is
    // posted, so the box's own loop handles it after the enumeration has moved on.
    if (window != reinterpret_cast<HWND>(mainDialog) && IsWindowVisible(window) &&
        GetClassNameA(window, name, sizeof(name)) && strcmp(name, "#32770") == 0)
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // TRUE continues the enumeration, so several open boxes are all cancelled.
    return TRUE;
}

LRESULT CKvqServiceDlg::OnEndSession(WPARAM wParam, LPARAM)
{
    // wParam is zero when the session end was called off, and the program then keeps running.
    if (wParam) EndDialog(IDCANCEL);
    return 0;
}

LRESULT CKvqServiceDlg::OnTaskDone(WPARAM wParam, LPARAM lParam)
{
    if (!IsOurs(wParam)) return 0;
    // The upper half was checked by IsOurs; the lower half is the TaskKind. With cookie
    // 0x1234ABCD, 0x1234ABCD00000002 is the first-start report.
    switch (static_cast<DWORD>(wParam & 0xFFFFFFFF)) {
        case TASK_ROUTING_TABLE:
            // The task is marked finished before its result is handled, so the handler does not
            // find it still running.
            m_routingDownload.Finished();
            OnRoutingTableDownloaded(lParam);
            break;
        case TASK_FIRST_START_REPORT:
            m_firstStartReport.Finished();
            OnInstalledApMessageSent(lParam);
            break;
        default:
            break;
    }
    return 0;
}

LRESULT CKvqServiceDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Until the hook is registered m_shellHookMessage is 0, the same as WM_NULL, so without the
    // zero test a WM_NULL with wParam 1 would pass for a created window.
    if (message == m_shellHookMessage && m_shellHookMessage != 0 && wParam == HSHELL_WINDOWCREATED)
        OnShellWindowCreated(reinterpret_cast<HWND>(lParam));
    // The hook message is passed on as well; noticing it here does not consume it.
    return CDialog::WindowProc(message, wParam, lParam);
}
