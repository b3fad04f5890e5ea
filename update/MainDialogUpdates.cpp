// The main dialog's update results, update menu and update commands.
#include "update/MainDialogUpdates.h"

#include "platform/win/Win32Failure.h"
#include "tray/ConfigXmlHelper.h"
#include "update/DownloadFolder.h"
#include "update/KzumServiceDlg.h"
#include "update/ProcessLauncher.h"
#include "update/UpdateAvailableDlg.h"

namespace {

// Ids of the host's string resources. Balloon texts are loaded through LoadText here, while the
// balloon title and the tooltip text go to the host as bare ids.
constexpr UINT kStringInstallPrompt = 4;
constexpr UINT kStringChecking = 5;
constexpr UINT kStringNoUpdate = 6;
constexpr UINT kStringNoNetwork = 7;
constexpr UINT kStringDownloadFailed = 8;
constexpr UINT kStringDownloading = 9;
constexpr UINT kStringBalloonTitle = 13;
constexpr UINT kStringNoPhoneSoftware = 26;
constexpr UINT kStringNotConnected = 28;
constexpr DWORD kInfoIcon = 1;

}  // namespace

// The host and the state are kept by reference and must outlive this object; the environment is
// copied. Both clients are still null after construction, so the handlers that use one test its
// pointer first.
CMainDialogUpdates::CMainDialogUpdates(IUpdateHost& host, UpdateCheckState& state, CAppLog* log,
                                       const UpdateEnvironment& env)
    : m_host(host), m_state(state), m_pLog(log), m_env(env)
{
}

// Defined here because the header only forward-declares CKzumServiceDlg, and unique_ptr needs the
// complete type to delete it.
CMainDialogUpdates::~CMainDialogUpdates()
{
    // Threads first: both stop and join before anything they use goes.
    m_srp.reset();
    // Left to member destruction, m_heldInstaller would go first, then m_kzum, then m_srp. The
    // explicit resets end both clients while every member of this object still exists.
    m_kzum.reset();
}

void CMainDialogUpdates::CreateSrpClient(const CString& programVersion)
{
    m_srp = std::make_unique<CSrpClient>(m_host.OwnerWindow(), m_pLog, m_env.tray.programFolder, programVersion, m_env);
}

void CMainDialogUpdates::CreateUpdateManager()
{
    m_kzum = std::make_unique<CKzumServiceDlg>(&m_host, m_pLog, m_env);
}

BOOL CMainDialogUpdates::StartSrpUpdateCheck()
{
    if (!m_srp) return FALSE;
    // The old run folders go before the worker starts. A failed removal is only logged and does
    // not stop the check.
    if (!RemoveRunFolders(m_env)) LogAlways(m_pLog, LOG_AUTO_UPDATE, "Not able to remove temp directory");
    return m_srp->StartUpdateCheck(m_state.driverCheck, m_state.apCheck);
}

void CMainDialogUpdates::StartKzumCheckThread()
{
    // The operands run from left to right, so BeginCheckThread is called only with reminders on
    // and no check running. The log line is reached only when that call fails.
    if (m_kzum && m_kzum->Flag(KZUM_FLAG_REMIND) == 1 && !m_kzum->IsCheckRunning() && !m_kzum->BeginCheckThread())
        LogAlways(m_pLog, LOG_KZUM, "Start check thread fails");
}

void CMainDialogUpdates::RunDotNetInstallation()
{
    if (m_kzum && !m_kzum->IsDotNetInstalled()) m_kzum->InstallDotNet();
}

void CMainDialogUpdates::Balloon(UINT textId, UINT seconds)
{
    m_host.ShowBalloon(m_host.LoadText(textId), kStringBalloonTitle, kInfoIcon, seconds);
}

// Any answer but OK counts as a cancel. The prompt text is the same for both installers; `what`
// goes to the log only.
BOOL CMainDialogUpdates::AskToInstall(const char* what)
{
    if (m_host.ShowMessageBox(m_host.LoadText(kStringInstallPrompt), MB_OKCANCEL) == IDOK) {
        Log(m_pLog, LOG_AUTO_UPDATE, "Installing %s", what);
        return TRUE;
    }
    Log(m_pLog, LOG_AUTO_UPDATE, "User cancelled installing %s", what);
    return FALSE;
}

// Takes the worker's result out of lParam, looks up its row, and then either leaves the check
// running (UPDATE_DOWNLOADING) or stores NeedUpdate and ends the check.
LRESULT CMainDialogUpdates::OnFinishCheckForUpdates(WPARAM, LPARAM lParam)
{
    // How the dialog treats each result: its log line, NeedUpdate (-1 unchanged), the balloon shown when
    // the user asked, and the installer it offers.
    struct Row {
        int result;
        const char* log;
        int needUpdate;
        UINT balloon;
        const char* install;
    };
    static const Row kRows[] = {
        {UPDATE_PROGRAM_READY, "To Install AP", 0, 0, "AP"},
        {UPDATE_NO_NETWORK, "Network is disconnected", 1, kStringNoNetwork, nullptr},
        {2, "No update from the server", 0, kStringNoUpdate, nullptr},
        {UPDATE_NONE, "No update from the server", 0, kStringNoUpdate, nullptr},
        {UPDATE_DRIVER_READY, "To Install Corva Driver", 0, 0, "Driver"},
        {UPDATE_DOWNLOAD_FAILED, "Downloading update failed", 1, kStringDownloadFailed, nullptr},
        {UPDATE_DOWNLOADING, "Downloading update", -1, kStringDownloading, nullptr},
    };
    UpdateFinish finish;
    if (!m_srp || !m_srp->TakeUpdateResult(lParam, finish)) return 0;  // not a result of our worker
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.result == finish.result) row = &r;
    if (row) {
        Log(m_pLog, LOG_AUTO_UPDATE, "%s", row->log);
        // The failures (no network, failed download) set 1 and the finished results set 0. The -1
        // of UPDATE_DOWNLOADING fails this test and leaves the earlier value.
        if (row->needUpdate >= 0) m_state.needUpdate = static_cast<DWORD>(row->needUpdate);
        // A check the user did not start stays silent here, but the install prompt below appears
        // in both cases.
        if (row->balloon && m_state.userRequest) Balloon(row->balloon);
        if (row->install && AskToInstall(row->install)) {
            if (finish.result == UPDATE_PROGRAM_READY)
                RunProgramInstaller(finish);
            else
                RunDriverInstaller(finish);
        }
        // Leaving before the flags are cleared keeps updateRunning, so OnCheckForUpdates still
        // refuses a second run, and keeps userRequest, so the final result still gets its balloon.
        if (finish.result == UPDATE_DOWNLOADING) return 0;  // the check goes on
    }
    // A result without a row also gets here: needUpdate keeps its value, is written again, and the
    // check ends.
    CConfigXmlHelper(m_pLog, m_env.tray).SetOption(GeneralOption::NeedUpdate, m_state.needUpdate == 1 ? 1 : 0);
    m_state.updateRunning = FALSE;
    m_state.userRequest = FALSE;
    return 0;
}

// Checks the signature, then starts msiexec on the same path while `verified` still holds the file
// open. The open handle shares reading only, so the file cannot be rewritten between the check and
// the start.
int CMainDialogUpdates::RunInstaller(const UpdateFinish& finish)
{
    CVerifiedFile verified;
    CString reason;
    if (!verified.Open(finish.path, m_env.acceptedSigners, reason)) {
        LogAlways(m_pLog, LOG_AUTO_UPDATE, "Refused to install %s: %s", finish.path.GetString(), reason.GetString());
        return 1;
    }
    LaunchRequest request;
    request.program = m_env.MsiexecPath();
    // StartProgram appends the arguments as they are, so the path must be quoted here: C:\My
    // Files\a.msi becomes /i "C:\My Files\a.msi".
    request.arguments = "/i " + QuoteArgument(finish.path);
    CString commandLine;
    DWORD error = 0;
    UniqueHandle process = StartProgram(request, commandLine, &error);
    if (!process) {
        platform::LogWin32Failure([&](const char* line) { LogAlways(m_pLog, LOG_AUTO_UPDATE, "%s", line); },
                                  "CreateProcess", commandLine.GetString(), error);
        return 1;
    }
    Log(m_pLog, LOG_AUTO_UPDATE, "Started <%s>", commandLine.GetString());
    // msiexec goes on reading after this method returns, so the open file moves to the member. It
    // replaces the one held for an earlier installer; nobody waits for the process.
    m_heldInstaller = std::move(verified);
    return 1;
}

int CMainDialogUpdates::RunProgramInstaller(const UpdateFinish& finish)
{
    return RunInstaller(finish);
}

int CMainDialogUpdates::RunDriverInstaller(const UpdateFinish& finish)
{
    return RunInstaller(finish);
}

void CMainDialogUpdates::OnCheckForUpdates()
{
    Log(m_pLog, LOG_AUTO_UPDATE, "User clicked the \"Check for Updates\" sub-menu");
    if (m_host.CheckCorvaAppRunning()) {
        Balloon(kStringNoUpdate);
        Log(m_pLog, LOG_AUTO_UPDATE, "Corva app running, not processing update");
        return;
    }
    // Shown before the tests below, so a click during a running check still gets an answer
    // although no new check starts.
    Balloon(kStringChecking);
    if (!m_state.driverCheck && !m_state.apCheck) {
        Balloon(kStringNoUpdate);
        Log(m_pLog, LOG_AUTO_UPDATE, "AutoUpdate disabled, not running");
        return;
    }
    if (m_state.updateRunning) {
        Log(m_pLog, LOG_AUTO_UPDATE, "AutoUpdate is processing, we do not need to run it again");
        return;
    }
    // Stops the timer so that it does not start an automatic check beside this one.
    m_host.KillTimer(kTimerAutoUpdate);
    // Must be set before the check starts, because OnFinishCheckForUpdates reads it to decide
    // whether to show balloons.
    m_state.userRequest = TRUE;
    m_host.StartUpdateCheck();
}

LRESULT CMainDialogUpdates::OnFinishCheckDevice(WPARAM, LPARAM lParam)
{
    int kind = -1;
    if (!m_kzum || !m_kzum->TakeFinish(lParam, kind)) return 0;
    if (kind == DEVICE_CHECK_REGISTRATION_ONLY) {
        RefreshKzumMenu();
        return 0;
    }
    if (kind != DEVICE_CHECK_PASS_ENDED && kind != DEVICE_CHECK_NEW_DEVICE_ENDED) return 0;
    Log(m_pLog, LOG_KZUM, "OnFinishCheckDevice:Get finish message from device check thread");
    // Only a full pass records the check time; a check of one new device does not.
    if (kind == DEVICE_CHECK_PASS_ENDED) m_host.WriteKzumCheckTime();
    // Two counts decide different things: the whole list sets the menu flag, today's list the
    // balloon. With 3 devices in all and 0 for today, no balloon appears but the menu offers the
    // update.
    int all = m_kzum->AllRemindCount();
    if (all == 0) {
        Log(m_pLog, LOG_KZUM, "%d(should be 0) devices in the <All remind list>", all);
    } else {
        Log(m_pLog, LOG_KZUM, "%d devices in the <All remind list>", all);
        int today = m_kzum->TodayRemindCount();
        if (today != 0) {
            Log(m_pLog, LOG_KZUM, "%d devices in the <Today remind list>", today);
            CString text;
            m_kzum->BuildRemindBalloonText(text);
            // Noted before the balloon is shown, so that OnTrayBalloonClicked can recognise a
            // click on it.
            m_kzum->NoteRemindBalloonShown();
            if (!m_host.IsPhoneAttached()) m_host.ShowIconWithTooltip(kStringNotConnected);
            m_host.ShowBalloon(text, kStringBalloonTitle, kInfoIcon, 30);
        }
    }
    // RefreshKzumMenu reads this flag, so it has to be set first.
    m_kzum->SetFlag(KZUM_FLAG_HAVE_NEW_SW, all != 0 ? 1 : 0);
    RefreshKzumMenu();
    m_kzum->CheckEndShown();
    return 0;
}

// Derives the menu from three flags, tested in order: device registered, reminders on, new
// software. Callers change the flags first. For example, 1, 1, 0 gives only
// UPDATE_MENU_REMIND_OFF, and 1, 0 gives only UPDATE_MENU_REMIND_ON whatever the third flag holds.
void CMainDialogUpdates::RefreshKzumMenu()
{
    if (!m_kzum) return;
    DWORD bits;
    if (m_kzum->Flag(KZUM_FLAG_DEVICE_REGISTERED) != 1) {
        bits = 0;
    } else if (m_kzum->Flag(KZUM_FLAG_REMIND) != 1) {
        bits = UPDATE_MENU_REMIND_ON;
    } else if (m_kzum->Flag(KZUM_FLAG_HAVE_NEW_SW) != 1) {
        bits = UPDATE_MENU_REMIND_OFF;
    } else {
        bits = UPDATE_MENU_UPDATE_NOW | UPDATE_MENU_REMIND_OFF;
        if (!m_host.IsPhoneAttached()) m_host.ShowIconWithTooltip(kStringNotConnected);
    }
    m_host.SetUpdateMenuBits(bits);
}

void CMainDialogUpdates::OnUpdateSWNow()
{
    if (!m_kzum) return;
    Log(m_pLog, LOG_KZUM, "User clicks on <Update SW now>.");
    // The count below must come from a freshly read list, not from the one left by the last check.
    if (!m_kzum->ReloadDeviceListForUi()) {
        LogAlways(m_pLog, LOG_KZUM, "OnUpdateSWNow->ReadDeviceListFromFile() failed");
        return;
    }
    int all = m_kzum->AllRemindCount();
    Log(m_pLog, LOG_KZUM, "m_DevicesWithNewSoftware.size() = %d", all);
    if (all == 0) {
        Balloon(kStringNoPhoneSoftware);
        m_kzum->SetFlag(KZUM_FLAG_HAVE_NEW_SW, 0);
        RefreshKzumMenu();
    } else if (m_kzum->StartZupdApplication()) {
        // Makes the next OnTrayMenuOpening read the list again; otherwise the update entry would
        // stay in the menu after the phones were updated.
        m_kzum->SetNeedCheckFile(TRUE);
    }
}

void CMainDialogUpdates::OnEnableRemind()
{
    if (!m_kzum) return;
    // 24 * 60 * 60 * 1000 ms, one day. The first check does not wait for the timer but starts
    // below.
    m_host.ArmTimer(kTimerKzumCheck, 86400000);
    Log(m_pLog, LOG_KZUM, "User clicks on <Enable Remind>.");
    m_kzum->SetFlag(KZUM_FLAG_REMIND, 1);
    if (!m_kzum->IsCheckRunning() && !m_kzum->BeginCheckThread())
        LogAlways(m_pLog, LOG_KZUM, "Start check thread fails");
    RefreshKzumMenu();
}

void CMainDialogUpdates::OnDisableRemind()
{
    if (!m_kzum) return;
    Log(m_pLog, LOG_KZUM, "User clicks on <Disable Remind>.");
    // The timer is left armed: when it fires, StartKzumCheckThread sees the flag off and starts
    // nothing.
    m_kzum->SetFlag(KZUM_FLAG_REMIND, 0);
    RefreshKzumMenu();
}

LRESULT CMainDialogUpdates::OnShowUpdateDialog()
{
    if (!m_kzum) return 1;
    CUpdateAvailableDlg dialog(m_host.OwnerWindow(), m_host.ResourceModule());
    // The device list text has to be in place before DoModal shows the dialog.
    m_kzum->BuildRemindDialogText(dialog.m_strDeviceList);
    if (dialog.DoModal() == IDOK && m_kzum->StartZupdApplication()) m_kzum->SetNeedCheckFile(TRUE);
    return 1;
}

LRESULT CMainDialogUpdates::OnRegisterDevice()
{
    Log(m_pLog, LOG_KZUM, "Finished State machine, checking whether we detect a valid device for KZUM");
    if (m_kzum && m_kzum->IsDeviceDataReady()) {
        Log(m_pLog, LOG_KZUM, "User pluged a valid device for KZUM. Starting to Update or register the android device");
        if (!m_kzum->BeginRegisterDeviceThread()) LogAlways(m_pLog, LOG_KZUM, "Start register device thread fails");
    }
    return 1;
}

// Does nothing unless the phone update program was started earlier. While devices remain in the
// list, the file is read again at each opening; once none remain, NeedCheckFile is reset and the
// reading stops.
void CMainDialogUpdates::OnTrayMenuOpening()
{
    if (!m_kzum || !m_kzum->NeedCheckFile()) return;
    if (!m_kzum->ReloadDeviceListForUi()) {
        LogAlways(m_pLog, LOG_KZUM, "OnTrayNotification->ReadDeviceListFromFile() failed or there is no device");
        return;
    }
    m_kzum->SetFlag(KZUM_FLAG_DEVICE_REGISTERED, 1);
    if (m_kzum->AllRemindCount() != 0) {
        Log(m_pLog, LOG_KZUM, "keep the menu <update sw now...>. ");
        m_kzum->SetFlag(KZUM_FLAG_HAVE_NEW_SW, 1);
    } else {
        Log(m_pLog, LOG_KZUM, "delete the menu <update sw now...>. and reset the flag m_bNeedCheckFile");
        m_kzum->SetFlag(KZUM_FLAG_HAVE_NEW_SW, 0);
        m_kzum->SetNeedCheckFile(FALSE);
    }
    RefreshKzumMenu();
}

BOOL CMainDialogUpdates::OnTrayBalloonClicked()
{
    if (!m_kzum || !m_kzum->TakeRemindBalloonShown()) return FALSE;
    // Posted, not called, so the tray handler returns before the modal dialog opens.
    PostMessageA(m_host.OwnerWindow(), WM_KZUM_SHOW_UPDATE_DLG, 0, 0);
    return TRUE;
}

BOOL CMainDialogUpdates::HasPendingSoftwareUpdate() const
{
    // The comparison binds first, then &&, then the conditional, so a missing manager gives FALSE.
    return m_kzum && m_kzum->Flag(KZUM_FLAG_HAVE_NEW_SW) == 1 ? TRUE : FALSE;
}

bool CMainDialogUpdates::IsRemindOn() const
{
    return m_kzum && m_kzum->Flag(KZUM_FLAG_REMIND) != 0;
}

bool CMainDialogUpdates::IsDeviceDataReady() const
{
    return m_kzum && m_kzum->IsDeviceDataReady();
}

bool CMainDialogUpdates::SetConnectedDevice(const ConnectedDeviceInfo& device)
{
    return m_kzum && m_kzum->SetConnectedDevice(device);
}
