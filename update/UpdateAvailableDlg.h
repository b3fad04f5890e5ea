// CUpdateAvailableDlg: the modal update-available dialog (template 2058) naming the phones that have a
// software update pending; "Update Now" ends it with IDOK, "Later" with IDCANCEL.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

class CUpdateAvailableDlg {
public:
    static constexpr UINT IDD = 2058;
    static constexpr int kDeviceListControl = 1024;

    // resources: the module that holds template 2058 (the language DLL); the program's own is tried too.
    CUpdateAvailableDlg(HWND parent, HINSTANCE resources);
    virtual ~CUpdateAvailableDlg() = default;

    INT_PTR DoModal();

    CString m_strDeviceList;

private:
    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog(HWND dialog);

    HWND m_parent;
    HINSTANCE m_resources;
};
