// CAboutDlg: the About box of the tray menu: icon, name and version, a picture and a learn-more page
// in the user's language.
#pragma once

#include "platform/afx/AfxWin.h"
#include "tray/EmfStatic.h"
#include "tray/WebBrowser2.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg(const CString& programFolder, const CString& version, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // "Halvane v" and the last eight characters of the version (all of a shorter one).
    static CString VersionText(const CString& name, const CString& version);
    // The learn-more page of the user's language under the program folder.
    static CString LearnMorePage(const CString& programFolder, LANGID language);

private:
    void DoDataExchange();

    CWebBrowser2 m_browser;
    CString m_programFolder;
    CString m_version;
    CEmfStatic m_picture;
};
