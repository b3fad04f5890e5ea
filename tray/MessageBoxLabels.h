// Message boxes whose OK and Cancel buttons read in the program's language (strings 10 and 11),
// whatever the language of Windows.
#pragma once

#include <windows.h>

// The CBT hook procedure: relabels the buttons of the first window activated, then unhooks itself.
LRESULT CALLBACK MsgBoxCbtHookProc(int code, WPARAM wParam, LPARAM lParam);

// MessageBoxA with the hook installed on this thread only, for this one box; removed when it returns.
// With an icon module, the box shows that module's icon (MB_USERICON) in place of a system icon.
int RelabelledMessageBox(HWND owner, const char* text, const char* caption, UINT type, HINSTANCE iconModule = nullptr,
                         const char* icon = nullptr);
