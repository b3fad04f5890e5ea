// CKvqServiceApp: the tray program's application object: the language resources, the single instance
// and the hidden main dialog.
#pragma once

#include "platform/afx/AfxWin.h"

class CKvqServiceApp : public CWinApp {
public:
    CKvqServiceApp() = default;

    // Always FALSE: the program ends when the main dialog has ended (or at once for a second instance).
    BOOL InitInstance() override;
    // Chooses the resource module for the user's language once, and makes it current.
    void LoadLanguageDll();

    // The language DLL of a language id ("LangDe.dll"), or nullptr when the program's own resources serve.
    static const char* LanguageDllFor(LANGID language);

    HINSTANCE m_hLanguageResources = nullptr;
    int m_bLanguageSupported = 0;
};

// The program's application object; nullptr in a program that has none (tests).
CKvqServiceApp* KvqServiceApp();
