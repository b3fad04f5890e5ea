// CKvqServiceDlg and the update components (the SRP client and the update manager): where the dialog
// creates them, starts their checks and hands them its update messages and commands, and what it does
// for them as their host.
#include "tray/program/KvqServiceDlg.h"

#include "resources/tray/HalvaneResources.h"
#include "tray/MessageBoxLabels.h"

// ---- Creation, checks and end ---------------------------------------------------------------------

void CKvqServiceDlg::CreateSrpClient()
{
    m_updates = std::make_unique<CMainDialogUpdates>(*this, m_updateState, m_pLog.get(), m_updateEnv);
    m_updates->CreateSrpClient(m_productVersion);
}

BOOL CKvqServiceDlg::StartSrpUpdateCheck()
{
    return m_updates ? m_updates->StartSrpUpdateCheck() : FALSE;
}

void CKvqServiceDlg::CreateUpdateManager()
{
    if (m_updates) m_updates->CreateUpdateManager();
}

void CKvqServiceDlg::RefreshKzumMenu()
{
    if (m_updates) m_updates->RefreshKzumMenu();
}

void CKvqServiceDlg::StartKzumCheckThread()
{
    if (m_updates) m_updates->StartKzumCheckThread();
}

void CKvqServiceDlg::RunDotNetInstallation()
{
    if (m_updates) m_updates->RunDotNetInstallation();
}

void CKvqServiceDlg::OnTrayMenuOpening()
{
    if (m_updates) m_updates->OnTrayMenuOpening();
}

void CKvqServiceDlg::OnTrayBalloonClicked()
{
    if (m_updates) m_updates->OnTrayBalloonClicked();
}

void CKvqServiceDlg::DeleteUpdateComponents()
{
    // Their threads stop and are joined here, while the log they write to still exists.
    m_updates.reset();
}

// ---- Messages and commands ------------------------------------------------------------------------

// lParam is a cookie of a result waiting in the worker's mailbox: a message of this id that another
// process posts finds no result and changes nothing.
LRESULT CKvqServiceDlg::OnFinishCheckForUpdates(WPARAM wParam, LPARAM lParam)
{
    return m_updates ? m_updates->OnFinishCheckForUpdates(wParam, lParam) : 0;
}

LRESULT CKvqServiceDlg::OnFinishCheckDevice(WPARAM wParam, LPARAM lParam)
{
    return m_updates ? m_updates->OnFinishCheckDevice(wParam, lParam) : 0;
}

LRESULT CKvqServiceDlg::OnCheckForUpdates(WPARAM, LPARAM)
{
    if (m_updates) m_updates->OnCheckForUpdates();
    return 0;
}

LRESULT CKvqServiceDlg::OnUpdateSWNow(WPARAM, LPARAM)
{
    if (m_updates) m_updates->OnUpdateSWNow();
    return 0;
}

LRESULT CKvqServiceDlg::OnEnableRemind(WPARAM, LPARAM)
{
    if (m_updates) m_updates->OnEnableRemind();
    return 0;
}

LRESULT CKvqServiceDlg::OnDisableRemind(WPARAM, LPARAM)
{
    if (m_updates) m_updates->OnDisableRemind();
    return 0;
}

LRESULT CKvqServiceDlg::OnShowUpdateDialog(WPARAM, LPARAM)
{
    return m_updates ? m_updates->OnShowUpdateDialog() : 1;
}

// The end of an Android phone's state machine. Registering the phone is the update manager's, which
// holds whether its data are ready.
LRESULT CKvqServiceDlg::OnRegisterDevice(WPARAM, LPARAM)
{
    return m_updates ? m_updates->OnRegisterDevice() : 1;
}

// ---- The host of the update components ------------------------------------------------------------

HINSTANCE CKvqServiceDlg::ResourceModule() const
{
    return AfxGetResourceHandle();
}

CString CKvqServiceDlg::LoadText(UINT id)
{
    return AfxLoadString(id);
}

int CKvqServiceDlg::ShowMessageBox(const CString& text, UINT buttons)
{
    return RelabelledMessageBox(nullptr, text, AfxLoadString(IDS_CAPTION), buttons | MB_TOPMOST, AfxGetInstanceHandle(),
                                MAKEINTRESOURCEA(IDI_PROGRAM_ICON));
}

void CKvqServiceDlg::ShowBalloon(const CString& text, UINT titleId, DWORD infoFlags, UINT seconds)
{
    m_tray.ShowBalloon(text, AfxLoadString(titleId), infoFlags, seconds);
}

void CKvqServiceDlg::ShowIconWithTooltip(UINT tooltipId)
{
    m_tray.SetTooltipTextById(tooltipId);
    m_tray.ShowIcon();
}

void CKvqServiceDlg::SetUpdateMenuBits(DWORD bits)
{
    m_tray.SetUpdateMenuBits(bits);
}
