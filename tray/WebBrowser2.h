// CWebBrowser2: the WebBrowser ActiveX control in a child window of a dialog, with the smallest site a
// control needs to run in place.
#pragma once

#include "platform/afx/AfxWin.h"
#include "platform/win/ComPtr.h"

#include <oleidl.h>

class CBrowserSite;

class CWebBrowser2 : public CWnd {
public:
    CWebBrowser2() = default;
    ~CWebBrowser2() override;

    // Makes the control (class id {8856F961-340A-11D0-A96B-00C04FD705A2}) in the rectangle of the parent;
    // FALSE when the control cannot be made or run (the window then stays empty).
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // The control's dispatch method 104 with the address and four optional values.
    BOOL Navigate(const char* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData, VARIANT* headers);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Close();

    platform::ComPtr<IOleObject> m_object;
    platform::ComPtr<IDispatch> m_dispatch;
    CBrowserSite* m_site = nullptr;  // one reference held
};
