// CKvqServiceDlg and the current phone: the library's announcements, the launch commands, the double
// click on the icon and the phone's mailbox handed to the phone object, and what the dialog does for it
// as its host.
#include "tray/program/KvqServiceDlg.h"

#include "resources/tray/HalvaneResources.h"
#include "tray/LandingLaunch.h"
#include "tray/TrayMessages.h"
#include "tray/program/KvqServiceApp.h"

// ---- Announcements, commands and the mailbox ------------------------------------------------------

LRESULT CKvqServiceDlg::OnDevicePreConnect(WPARAM wParam, LPARAM lParam)
{
    return m_phone->OnDevicePreConnect(wParam, lParam);
}

LRESULT CKvqServiceDlg::OnDeviceArrival(WPARAM wParam, LPARAM lParam)
{
    return m_phone->OnDeviceArrival(wParam, lParam);
}

LRESULT CKvqServiceDlg::OnDeviceRemoval(WPARAM wParam, LPARAM lParam)
{
    // A removal the phone object answers with true is the moment to catch up on the routing-table
    // download and update check that were put off. The call comes after the phone object has dealt
    // with the removal.
    if (m_phone->OnDeviceRemoval(wParam, lParam)) RunWorkPutOffByPhone();
    return 0;
}

LRESULT CKvqServiceDlg::OnDevicePreDisconnect(WPARAM wParam, LPARAM lParam)
{
    return m_phone->OnDevicePreDisconnect(wParam, lParam);
}

// The four launch commands differ only in the number they store, which LaunchApps later reads from
// the work's launchFlag: 0 opens nothing, 2 prefers the phone portal, 3 the media application. For
// Android phones 1 is handled like 3.
LRESULT CKvqServiceDlg::OnLaunchNothing(WPARAM, LPARAM)
{
    m_phone->SetLaunchFlag(0);
    return 0;
}

LRESULT CKvqServiceDlg::OnLaunchWebPage(WPARAM, LPARAM)
{
    m_phone->SetLaunchFlag(1);
    return 0;
}

LRESULT CKvqServiceDlg::OnLaunchPhonePortal(WPARAM, LPARAM)
{
    m_phone->SetLaunchFlag(2);
    return 0;
}

LRESULT CKvqServiceDlg::OnLaunchMediaApp(WPARAM, LPARAM)
{
    m_phone->SetLaunchFlag(3);
    return 0;
}

LRESULT CKvqServiceDlg::OnTrayIconLBUTTONDBLCLK(WPARAM, LPARAM)
{
    m_phone->OnIconDoubleClick();
    return 0;
}

LRESULT CKvqServiceDlg::OnDialogWork(WPARAM wParam, LPARAM)
{
    // WakeDialogThread tags its message, and one without our tag is dropped. The return value is 0
    // either way.
    if (IsOurs(wParam)) m_phone->RunDialogWork();
    return 0;
}

// ---- The host of the current phone ----------------------------------------------------------------

void CKvqServiceDlg::SetTrayTooltip(UINT textId)
{
    m_tray.SetTooltipTextById(textId);
}

void CKvqServiceDlg::ShowTrayIcon()
{
    m_tray.ShowIcon();
}

void CKvqServiceDlg::HideTrayIcon()
{
    m_tray.HideIcon();
}

void CKvqServiceDlg::ShowPhoneBalloon(UINT textId, UINT seconds)
{
    m_tray.ShowBalloon(AfxLoadString(textId), AfxLoadString(IDS_BALLOON_TITLE), NIIF_INFO, seconds);
}

void CKvqServiceDlg::ClearBalloon()
{
    m_tray.ShowBalloon("", nullptr, 0, 10);
}

void CKvqServiceDlg::SetLaunchAvailability(UINT bits)
{
    m_tray.SetLaunchAvailability(bits);
}

// Posting does not wait, so a worker can call this without blocking on the dialog. The message
// comes back in OnDialogWork, which runs the phone's waiting work on the dialog's thread.
void CKvqServiceDlg::WakeDialogThread()
{
    ::PostMessageA(m_hWnd, WM_KVQ_DIALOG_WORK, Tagged(0), 0);
}

bool CKvqServiceDlg::IsLanguageSupported() const
{
    CKvqServiceApp* app = KvqServiceApp();
    // Without an application object the language counts as supported.
    return !app || app->m_bLanguageSupported;
}

// m_updates is null until CreateSrpClient and again after DeleteUpdateComponents. This query and
// the ones below then answer false, so callers need no check of their own.
bool CKvqServiceDlg::HasPendingSoftwareUpdate() const
{
    return m_updates && m_updates->HasPendingSoftwareUpdate();
}

bool CKvqServiceDlg::IsRemindOn() const
{
    return m_updates && m_updates->IsRemindOn();
}

bool CKvqServiceDlg::IsDeviceDataReady() const
{
    return m_updates && m_updates->IsDeviceDataReady();
}

bool CKvqServiceDlg::SetConnectedDevice(const ConnectedDeviceInfo& device)
{
    // False has two sources: the update components refused the device, or there are none.
    return m_updates && m_updates->SetConnectedDevice(device);
}

// Posts the same message that ends the Android state machine, so OnRegisterDevice handles both
// ways in.
void CKvqServiceDlg::RegisterAndroidPhone()
{
    ::PostMessageA(m_hWnd, WM_KZUM_REGISTER_DEVICE, 0, 0);
}

// The flag is returned beside the text so that the caller can tell an address that was set from
// one that was not, without judging the text.
CString CKvqServiceDlg::ConnectionTestUrl(bool& set) const
{
    set = m_updateEnv.connectionTestUrlSet;
    return m_updateEnv.connectionTestUrl;
}

bool CKvqServiceDlg::OpenAddress(const CString& browser, const CString& address)
{
    // An empty browser path means none is known, and the shell then chooses the program.
    return (browser.IsEmpty() ? OpenWithShell(address) : OpenWithBrowser(browser, address)) != FALSE;
}

bool CKvqServiceDlg::StartProgram(const CString& program, const CString& folder)
{
    return StartProgramIn(program, folder) != FALSE;
}
