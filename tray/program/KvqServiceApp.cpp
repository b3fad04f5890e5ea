// The application object: language DLL, single-instance mutex "Halvane", the modal main dialog.
#include "tray/program/KvqServiceApp.h"

#include "platform/win/UserLanguage.h"
#include "tray/program/KvqServiceDlg.h"
#include "tray/TrayEnvironment.h"

namespace {

struct LanguageRow {
    int primary;
    int sub;  // -1: any
    const char* dll;
};

// Rows in order; the first match wins.
const LanguageRow kLanguageDlls[] = {
    {LANG_ARABIC, -1, "LangAra.dll"},
    {LANG_CHINESE, 2, "LangChn.dll"},
    {LANG_CHINESE, 4, "LangChn.dll"},
    {LANG_CHINESE, -1, "LangChtw.dll"},
    {LANG_GERMAN, -1, "LangDe.dll"},
    {LANG_GREEK, -1, "LangGre.dll"},
    {LANG_SPANISH, -1, "LangEs.dll"},
    {LANG_FRENCH, 3, "LangFrca.dll"},
    {LANG_FRENCH, -1, "LangFr.dll"},
    {LANG_ITALIAN, -1, "LangIt.dll"},
    {LANG_DUTCH, 2, "LangDutBel.dll"},
    {LANG_DUTCH, -1, "LangDutNe.dll"},
    {LANG_POLISH, -1, "LangPol.dll"},
    {LANG_PORTUGUESE, 1, "LangPtbr.dll"},
    {LANG_PORTUGUESE, -1, "LangPt.dll"},
    {LANG_RUSSIAN, -1, "LangRus.dll"},
    {0x3E, 1, "LangChn.dll"},
};

const char kInstanceMutex[] = "Halvane";

}  // namespace

CKvqServiceApp* KvqServiceApp()
{
    return dynamic_cast<CKvqServiceApp*>(AfxGetApp());
}

const char* CKvqServiceApp::LanguageDllFor(LANGID language)
{
    int primary = PRIMARYLANGID(language), sub = SUBLANGID(language);
    for (const LanguageRow& row : kLanguageDlls)
        if (row.primary == primary && (row.sub < 0 || row.sub == sub)) return row.dll;
    return nullptr;
}

void CKvqServiceApp::LoadLanguageDll()
{
    if (m_hLanguageResources) return;
    m_hLanguageResources = AfxGetInstanceHandle();
    HINSTANCE chosen = nullptr;
    if (const char* dll = LanguageDllFor(platform::GetUserDefaultLanguage())) {
        // By its full path in the program's own folder, and as resources only: a DLL of that name
        // elsewhere on the search path, or code in it, never runs.
        CString path = TrayEnvironment::ForRunningProgram().FilePath("kvqslang\\") + dll;
        chosen = LoadLibraryExW(AnsiToWide(path).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    if (chosen) {
        m_bLanguageSupported = 1;
    } else {
        chosen = AfxGetInstanceHandle();
        m_bLanguageSupported = IsValidLocale(1033, LCID_INSTALLED) ? 1 : 0;
    }
    AfxSetResourceHandle(chosen);
    m_hLanguageResources = chosen;
}

BOOL CKvqServiceApp::InitInstance()
{
    EnableControlContainer();
    m_bLanguageSupported = 0;
    LoadLanguageDll();
    // Held, never closed, until the process ends: the launcher service tells by it that we run.
    HANDLE instance = CreateMutexA(nullptr, TRUE, kInstanceMutex);
    if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;
    {
        CKvqServiceDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    return FALSE;
}
