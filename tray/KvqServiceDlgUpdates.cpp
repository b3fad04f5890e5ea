// CKvqServiceDlg and the update components (the SRP client and the update manager): where the dialog
// creates them, starts their checks and reports their results. Until those components are part of the
// program, each place does only what the dialog does without them: no check starts, the update menu
// keeps its start-up bits, the update commands and results change nothing.
#include "tray/KvqServiceDlg.h"

void CKvqServiceDlg::CreateSrpClient() {}

BOOL CKvqServiceDlg::StartSrpUpdateCheck()
{
    return FALSE;
}

void CKvqServiceDlg::CreateUpdateManager() {}

void CKvqServiceDlg::RefreshKzumMenu() {}

void CKvqServiceDlg::StartKzumCheckThread() {}

void CKvqServiceDlg::RunDotNetInstallation() {}

BOOL CKvqServiceDlg::UpdateManagerHasNewSoftware() const
{
    return FALSE;
}

void CKvqServiceDlg::OnTrayMenuOpening() {}

void CKvqServiceDlg::OnTrayBalloonClicked() {}

void CKvqServiceDlg::DeleteUpdateComponents() {}

// A worker's result carries a heap name in lParam; without the worker no such name exists, so a
// message of this id (any process can post it) is not taken for one.
LRESULT CKvqServiceDlg::OnFinishCheckForUpdates(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnFinishCheckDevice(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnCheckForUpdates(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnUpdateSWNow(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnEnableRemind(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnDisableRemind(WPARAM, LPARAM)
{
    return 0;
}

LRESULT CKvqServiceDlg::OnShowUpdateDialog(WPARAM, LPARAM)
{
    return 1;
}

// The end of an Android phone's state machine. Registering the phone is the update manager's, which
// holds whether its data are ready.
LRESULT CKvqServiceDlg::OnRegisterDevice(WPARAM, LPARAM)
{
    Log(m_pLog.get(), LOG_KZUM, "Finished State machine, checking whether we detect a valid device for KZUM");
    return 1;
}
