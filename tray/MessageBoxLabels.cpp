// Button labels of the program's own message boxes.
#include "tray/MessageBoxLabels.h"

#include "platform/afx/AfxWin.h"
#include "resources/tray/HalvaneResources.h"

namespace {
// The hook of the box being shown; one box at a time, on the user-interface thread.
thread_local HHOOK g_msgBoxHook = nullptr;

void Unhook()
{
    if (g_msgBoxHook) {
        UnhookWindowsHookEx(g_msgBoxHook);
        g_msgBoxHook = nullptr;
    }
}
}  // namespace

LRESULT CALLBACK MsgBoxCbtHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    HHOOK hook = g_msgBoxHook;
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextA(box, IDOK, AfxLoadString(IDS_BUTTON_OK));
        SetDlgItemTextA(box, IDCANCEL, AfxLoadString(IDS_BUTTON_CANCEL));
        Unhook();
        return 0;
    }
    return code < 0 ? CallNextHookEx(hook, code, wParam, lParam) : 0;
}

int RelabelledMessageBox(HWND owner, const char* text, const char* caption, UINT type, HINSTANCE iconModule,
                         const char* icon)
{
    MSGBOXPARAMSA params{};
    params.cbSize = sizeof(params);
    params.hwndOwner = owner;
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = type;
    if (iconModule && icon) {
        params.hInstance = iconModule;
        params.lpszIcon = icon;
        params.dwStyle = (type & ~MB_ICONMASK) | MB_USERICON;
    }
    Unhook();
    g_msgBoxHook = SetWindowsHookExA(WH_CBT, &MsgBoxCbtHookProc, nullptr, GetCurrentThreadId());
    int answer = MessageBoxIndirectA(&params);
    Unhook();  // a box that never activated leaves no hook behind
    return answer;
}
