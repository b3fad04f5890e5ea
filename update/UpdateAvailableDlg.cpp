// The update-available dialog on template 2058.
#include "update/UpdateAvailableDlg.h"

// Runs a modal dialog through a static window procedure: DoModal passes the object as the creation
// parameter, and Proc hands the initialisation message to OnInitDialog, which fills the device
// list. Set m_strDeviceList before DoModal, because it is read once, while the dialog initialises.
CUpdateAvailableDlg::CUpdateAvailableDlg(HWND parent, HINSTANCE resources) : m_parent(parent), m_resources(resources) {}

INT_PTR CUpdateAvailableDlg::DoModal()
{
    HINSTANCE module = m_resources;
    // A module without the template would make DialogBoxParamA fail with -1 and show nothing, so
    // the program's own module takes its place.
    if (!module || !FindResourceA(module, MAKEINTRESOURCEA(IDD), reinterpret_cast<LPCSTR>(RT_DIALOG)))
        module = GetModuleHandleA(nullptr);
    return DialogBoxParamA(module, MAKEINTRESOURCEA(IDD), m_parent, &CUpdateAvailableDlg::Proc,
                           reinterpret_cast<LPARAM>(this));
}

BOOL CUpdateAvailableDlg::OnInitDialog(HWND dialog)
{
    if (HWND list = GetDlgItem(dialog, kDeviceListControl)) SetWindowTextA(list, m_strDeviceList);
    return TRUE;
}

INT_PTR CALLBACK CUpdateAvailableDlg::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            return reinterpret_cast<CUpdateAvailableDlg*>(lParam)->OnInitDialog(dialog);
        }
        if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
    } catch (...) {
        EndDialog(dialog, IDCANCEL);  // no exception leaves a window procedure
    }
    return FALSE;
}
