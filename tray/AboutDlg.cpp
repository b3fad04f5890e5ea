// The About box.
#include "tray/AboutDlg.h"

#include "platform/win/UserLanguage.h"
#include "resources/tray/HalvaneResources.h"

namespace {

// Fills the About dialog and closes it on OK. OnInitDialog first has DoDataExchange create the
// browser and bind the picture, then sets icons, caption, version and picture, and last opens the
// local page that LearnMorePage names. That choice scans kLearnMorePages from the top, so a row
// for one sublanguage must stand before the -1 row of its language.
struct PageRow {
    int primary;
    int sub;  // -1: any
    const char* suffix;
};

// Rows in order; the first match wins.
const PageRow kLearnMorePages[] = {
    {LANG_CHINESE, 2, "Chn"}, {LANG_CHINESE, 4, "Chn"}, {LANG_CHINESE, -1, "Chtw"}, {LANG_GERMAN, -1, "De"},
    {LANG_SPANISH, -1, "Es"}, {LANG_FRENCH, -1, "Fr"},  {LANG_ITALIAN, -1, "It"},   {0x3E, 1, "Chn"},
};

}  // namespace

CAboutDlg::CAboutDlg(const CString& programFolder, const CString& version, CWnd* parent)
    : CDialog(IDD_ABOUT_DIALOG, parent), m_programFolder(programFolder), m_version(version)
{
}

CString CAboutDlg::VersionText(const CString& name, const CString& version)
{
    // For example, "1.2.3.4567" has ten characters and is shown as "2.3.4567".
    return name + " v" + (version.GetLength() > 8 ? version.Right(8) : version);
}

CString CAboutDlg::LearnMorePage(const CString& programFolder, LANGID language)
{
    int primary = PRIMARYLANGID(language), sub = SUBLANGID(language);
    // Stays in force for a language without a row.
    const char* suffix = "EN";
    for (const PageRow& row : kLearnMorePages) {
        // Chinese with sublanguage 2 stops at the first row, "Chn"; with sublanguage 1 it passes
        // both exact rows and takes "Chtw" from the -1 row.
        if (row.primary == primary && (row.sub < 0 || row.sub == sub)) {
            suffix = row.suffix;
            break;
        }
    }
    return programFolder + "\\kvqslang\\Halvane_LearnMoreScreen_" + suffix + ".htm";
}

void CAboutDlg::DoDataExchange()
{
    // The template marks the browser's place with a frame; the control takes that place and id.
    if (HWND place = GetDlgItem(IDC_ABOUT_BROWSER)) {
        RECT rect{};
        GetWindowRect(place, &rect);
        // GetWindowRect gives screen coordinates, but a child is placed in its parent's client
        // coordinates; the 2 converts both corners.
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
        ::DestroyWindow(place);
        m_browser.Create(WS_VISIBLE | WS_TABSTOP, rect, this, IDC_ABOUT_BROWSER);
    }
    m_picture.Bind(GetDlgItem(IDC_ABOUT_PICTURE));
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Must come before the picture is loaded and the browser navigates, as both controls are set
    // up here.
    DoDataExchange();
    HICON icon = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_PROGRAM_ICON));
    // TRUE sets the large icon, FALSE the small one.
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    SetWindowText(AfxLoadString(IDS_ABOUT_CAPTION));
    SetDlgItemTextA(m_hWnd, IDC_ABOUT_VERSION, VersionText(AfxLoadString(IDS_CAPTION), m_version));
    m_picture.LoadFromResource(IDR_ABOUT_PICTURE, AfxGetResourceHandle());
    CString page = LearnMorePage(m_programFolder, platform::GetUserDefaultLanguage());
    if (!page.IsEmpty()) {
        VARIANT noHistory;
        VariantInit(&noHistory);
        noHistory.vt = VT_I4;
        // 2 is the browser's navNoHistory flag, which keeps the page out of the history list; vt
        // must name the type of the member filled.
        noHistory.lVal = 2;
        m_browser.Navigate(page, &noHistory, nullptr, nullptr, nullptr);
    }
    return TRUE;
}

BOOL CAboutDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_ABOUT_OK && HIWORD(wParam) == BN_CLICKED) {
        OnOK();
        *result = 0;
        // The click ends here and is not passed to CDialog.
        return TRUE;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}
