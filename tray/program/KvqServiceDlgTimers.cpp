// CKvqServiceDlg timers: the routing-table download, the automatic update check, the daily check of the
// registered phones and the .NET retry. Periods are worked out in 64 bits from the clock seam.
#include "tray/program/KvqServiceDlg.h"

#include "platform/win/UniqueHandle.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/TimerSchedule.h"
#include "tray/TrayClock.h"
#include "tray/TrayMessages.h"
#include "tray/TrayUtil.h"

namespace {

DWORD SecondsToStore(LONGLONG seconds)
{
    // Keeps the low 32 bits, so values up to 4294967295 are stored whole. StoredSeconds is the way
    // back when the option is read.
    return static_cast<DWORD>(seconds);
}

}  // namespace

void CKvqServiceDlg::ArmTimer(UINT_PTR id, ULONGLONG periodMs)
{
    m_timers.Arm(id, periodMs);
}

void CKvqServiceDlg::KillTimer(UINT_PTR id)
{
    m_timers.Kill(id);
}

void CKvqServiceDlg::ScheduleRoutingTableTimer()
{
    DWORD stored = 0;
    CConfigXmlHelper(m_pLog.get(), m_env).GetOption(GeneralOption::RoutingTableLastUpdateTime, stored);
    LONGLONG delay = tray::RoutingTableDelayMs(tray::NowSeconds(), tray::StoredSeconds(stored), m_routingTableCycle,
                                               m_needDownloadRoutingTable == 1);
    // A negative delay means the download is due now. OnRoutingTableTimer arms the next cycle
    // itself, so no timer is set here. A delay of 90000 is logged as 90 seconds.
    if (delay < 0) {
        OnRoutingTableTimer();
        return;
    }
    Log(m_pLog.get(), LOG_DL_ROUTING_TABLE, "SetTimer to %lld sec", delay / 1000);
    ArmTimer(TIMER_ROUTING_TABLE, static_cast<ULONGLONG>(delay));
}

void CKvqServiceDlg::OnRoutingTableTimer()
{
    LONGLONG now = tray::NowSeconds();
    // Time and timer are set before it is known whether a download can start. A failed or
    // postponed attempt therefore waits for the next cycle, unless the need flag brings it
    // forward.
    CConfigXmlHelper(m_pLog.get(), m_env).SetOption(GeneralOption::RoutingTableLastUpdateTime, SecondsToStore(now));
    ArmTimer(TIMER_ROUTING_TABLE, tray::CycleMs(m_routingTableCycle));
    if (CheckCorvaAppRunning()) {
        // The flag is kept in memory for RunWorkPutOffByPhone and in the options, so that the need
        // outlasts this run.
        m_needDownloadRoutingTable = 1;
        CConfigXmlHelper(m_pLog.get(), m_env).SetOption(GeneralOption::NeedDownloadRoutingTable, 1);
        return;
    }
    if (m_routingDownload.IsRunning()) return;  // the download under way serves this request too
    Log(m_pLog.get(), LOG_DL_ROUTING_TABLE, "Downloading routing table");
    CAppLog* log = m_pLog.get();
    // A copy for the task's thread, which then reads nothing from the dialog.
    TrayEnvironment env = m_env;
    // The program's end stops the download instead of waiting for a silent server.
    m_routingDownload.Start(m_hWnd, WM_KVQ_TASK_DONE, Tagged(TASK_ROUTING_TABLE), [log, env](HANDLE stop) -> LPARAM {
        return CRoutingTable(log, env).DownloadRoutingTable(nullptr, stop);
    });
}

// Follows the download on the dialog's side, after success and failure alike: the retry flag is
// read back, then the switches from the table, then the update check is scheduled. The switches
// come first because the schedule may depend on them.
void CKvqServiceDlg::OnRoutingTableDownloaded(LPARAM result)
{
    if (result == 0) Log(m_pLog.get(), LOG_DL_ROUTING_TABLE, "Download routing table failed");
    // The download keeps the retry flag in Halvane.ini.
    CConfigXmlHelper(m_pLog.get(), m_env)
        .GetOption(GeneralOption::NeedDownloadRoutingTable, m_needDownloadRoutingTable);
    ReadRoutingSwitches();
    ScheduleAutoUpdateAtStart();
}

void CKvqServiceDlg::RunWorkPutOffByPhone()
{
    if (m_needDownloadRoutingTable == 1) {
        // The pending timer is dropped because OnRoutingTableTimer arms a full new cycle from now.
        KillTimer(TIMER_ROUTING_TABLE);
        OnRoutingTableTimer();
    }
    const UpdateCheckState& check = m_updateState;
    // A check is caught up only if one of the two kinds is switched on, it was put off, and none
    // is running. Otherwise the timer keeps its date.
    if ((check.driverCheck || check.apCheck) && check.needUpdate == 1 && !check.updateRunning) {
        KillTimer(TIMER_AUTO_UPDATE);
        StartUpdateCheck();
    }
}

void CKvqServiceDlg::ScheduleAutoUpdateTimer()
{
    LONGLONG delay =
        tray::AutoUpdateDelayMs(tray::NowSeconds(), m_lastUpdateTime, m_autoUpdateCycle, m_updateState.needUpdate == 1);
    // Zero still arms a timer; only a negative delay starts the check directly. If a check is
    // already running, a due one is not started a second time.
    if (delay >= 0) {
        Log(m_pLog.get(), LOG_AUTO_UPDATE, "SetTimer to %lld sec", delay / 1000);
        ArmTimer(TIMER_AUTO_UPDATE, static_cast<ULONGLONG>(delay));
    } else if (!m_updateState.updateRunning) {
        StartUpdateCheck();
    }
}

// Starts the check on the dialog's thread. As with the routing table, the time is stored and the
// next cycle armed first, so a check that is put off or fails to start does not leave the program
// without a timer.
void CKvqServiceDlg::StartUpdateCheck()
{
    m_lastUpdateTime = tray::NowSeconds();
    CConfigXmlHelper(m_pLog.get(), m_env).SetOption(GeneralOption::LastUpdateTime, SecondsToStore(m_lastUpdateTime));
    ArmTimer(TIMER_AUTO_UPDATE, tray::CycleMs(m_autoUpdateCycle));
    if (CheckCorvaAppRunning()) {
        m_updateState.needUpdate = 1;
        CConfigXmlHelper(m_pLog.get(), m_env).SetOption(GeneralOption::NeedUpdate, 1);
        return;
    }
    Log(m_pLog.get(), LOG_AUTO_UPDATE, "AutoUpdate is Processing");
    // Set before the start so that a timer or a phone removal that comes during the check does not
    // begin another.
    m_updateState.updateRunning = TRUE;
    if (!StartSrpUpdateCheck()) {
        // No check runs, so none will report its end.
        m_updateState.updateRunning = FALSE;
        m_updateState.userRequest = FALSE;
    }
}

LRESULT CKvqServiceDlg::OnTimer(WPARAM wParam, LPARAM)
{
    UINT_PTR id = wParam;
    // Goes on only when m_timers counts this id's period as over; other timer messages are
    // ignored. Periods are held in 64 bits, while a Windows timer takes 32.
    if (!m_timers.Expired(id)) return 0;
    switch (id) {
        case TIMER_AUTO_UPDATE:
            Log(m_pLog.get(), LOG_AUTO_UPDATE, "Timer out");
            if (m_updateState.updateRunning) return 0;  // stays armed: it fires again one period later
            KillTimer(id);
            // The timer has just been killed, so with both kinds switched off it stays off until
            // other code arms it again.
            if (m_updateState.driverCheck || m_updateState.apCheck)
                StartUpdateCheck();
            else
                Log(m_pLog.get(), LOG_AUTO_UPDATE, "AutoUpdate disabled, not running");
            break;
        case TIMER_ROUTING_TABLE:
            Log(m_pLog.get(), LOG_DL_ROUTING_TABLE, "Timer out");
            KillTimer(id);
            OnRoutingTableTimer();
            break;
        case TIMER_KZUM_CHECK:
            Log(m_pLog.get(), LOG_KZUM, "Timer out");
            KillTimer(id);
            OnKzumCheckTimer();
            break;
        case TIMER_DOTNET_RETRY:
            Log(m_pLog.get(), LOG_KZUM, ".NET installation Timer out");
            KillTimer(id);
            RunDotNetInstallation();
            m_bDotNetTimerAlive = FALSE;
            break;
        default:
            break;
    }
    return 0;
}

void CKvqServiceDlg::OnKzumCheckTimer()
{
    CString stored;
    // If the value cannot be read, the text already in m_checkTimeText is used.
    if (ReadRegistryString(m_env.productKey.root, m_env.productKey.subkey, "KzumCheckTime", stored))
        m_checkTimeText = stored;
    SYSTEMTIME now = tray::LocalNow();
    Log(m_pLog.get(), LOG_KZUM, "last check is %s,today is %s", m_checkTimeText.GetString(),
        tray::DateText(now).GetString());
    tray::KzumSchedule next = tray::KzumCheckSchedule(m_checkTimeText, now);
    // The next check is armed whether or not one is due today, so the daily rhythm goes on in both
    // cases.
    ArmTimer(TIMER_KZUM_CHECK, next.delayMs);
    if (next.checkNow)
        StartKzumCheckThread();
    else
        Log(m_pLog.get(), LOG_KZUM, "It's NOT first time of current day, KZUM will check the devices next day");
}

// The timer is armed through a posted message, since a window's timer has to be set by the thread
// that owns the window. The flag is true at once, before OnArmDotNetTimer has run.
void CKvqServiceDlg::StartDotNetTimer()
{
    m_bDotNetTimerAlive = TRUE;
    PostMessage(WM_KVQ_ARM_DOTNET_TIMER, Tagged(0), 0);
}

LRESULT CKvqServiceDlg::OnArmDotNetTimer(WPARAM wParam, LPARAM)
{
    // Only a message with our tag arms the timer; another program's message of the same id changes
    // nothing.
    if (IsOurs(wParam)) ArmTimer(TIMER_DOTNET_RETRY, m_updateEnv.dotNetRetryMs);
    return 0;
}

void CKvqServiceDlg::WriteKzumCheckTime()
{
    CString now = tray::DateHourText(tray::LocalNow());
    UniqueHKey key;
    // Opens the key or creates it, with the right to set values only. If that fails, no value is
    // written. The stored length counts the terminator, as REG_SZ requires: 10 characters take 11
    // bytes.
    if (RegCreateKeyExA(m_env.productKey.root, m_env.productKey.subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) == ERROR_SUCCESS)
        RegSetValueExA(key.get(), "KzumCheckTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(now.GetString()),
                       static_cast<DWORD>(now.GetLength() + 1));
    Log(m_pLog.get(), LOG_KZUM, "Update the kzum check time in registry");
}
