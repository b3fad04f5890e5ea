// fakeprompt: a window like Windows' device-action prompt, for the tests of its suppression. It has
// the prompt's title, a list view of three actions (the first selected), the "&Always perform the
// selected action" check box (checked) and a Cancel button, and writes what was done to it to a file.
//   fakeprompt --title TEXT --record FILE [--lifetime MS]
// The file is rewritten after every event: "hwnd=", "mark=", "item2=" (state bits of the third action),
// "check=", and "cancel" or "close" once they happen. It ends at Cancel, WM_CLOSE or its lifetime.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_record;
HWND g_list = nullptr;
HWND g_check = nullptr;
std::string g_events;

void WriteRecord(HWND window)
{
    FILE* f = std::fopen(g_record.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "hwnd=%p\n", static_cast<void*>(window));
    std::fprintf(f, "mark=%d\n", static_cast<int>(SendMessageA(g_list, LVM_GETSELECTIONMARK, 0, 0)));
    std::fprintf(f, "item2=0x%x\n",
                 static_cast<unsigned>(SendMessageA(g_list, LVM_GETITEMSTATE, 2, LVIS_SELECTED | LVIS_FOCUSED)));
    std::fprintf(f, "check=%d\n", static_cast<int>(SendMessageA(g_check, BM_GETCHECK, 0, 0)));
    std::fputs(g_events.c_str(), f);
    std::fclose(f);
}

void AddActions(HWND list)
{
    const char* actions[] = {"Sync digital media files to this device", "Open device to view files", "Take no action"};
    LVCOLUMNA column{};
    column.mask = LVCF_WIDTH;
    column.cx = 300;
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < 3; ++i) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<char*>(actions[i]);
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    LVITEMA first{};
    first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageA(list, LVM_SETSELECTIONMARK, 0, 0);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CREATE:
            g_list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 10,
                                     10, 320, 90, hwnd, reinterpret_cast<HMENU>(100), nullptr, nullptr);
            g_check = CreateWindowExA(0, "Button", "&Always perform the selected action",
                                      WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 110, 320, 20, hwnd,
                                      reinterpret_cast<HMENU>(101), nullptr, nullptr);
            CreateWindowExA(0, "Button", "Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 250, 140, 80, 24, hwnd,
                            reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
            AddActions(g_list);
            SendMessageA(g_check, BM_SETCHECK, BST_CHECKED, 0);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                g_events += "cancel\n";
                WriteRecord(hwnd);
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_CLOSE:
            g_events += "close\n";
            WriteRecord(hwnd);
            DestroyWindow(hwnd);
            return 0;
        case WM_TIMER:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string title = "Autoplay";
    UINT lifetime = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--title"))
            title = argv[i + 1];
        else if (!std::strcmp(argv[i], "--record"))
            g_record = argv[i + 1];
        else if (!std::strcmp(argv[i], "--lifetime"))
            lifetime = static_cast<UINT>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (g_record.empty()) return 2;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "HalvaneFakePrompt";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 360, 210, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetTimer(window, 1, lifetime, nullptr);
    WriteRecord(window);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
