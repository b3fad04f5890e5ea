// Holds one hidden top-level window for a Wine session, so Wine's desktop process starts with this
// program's stdio (none) and stays up: a desktop process started by a test would inherit the test's
// output pipes and keep CTest waiting after the test ended. Ends after its lifetime (seconds, the
// first argument, 4 hours by default) or when the session's Wine server goes.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 4 * 3600;
    if (seconds <= 0) seconds = 4 * 3600;
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (!window) return 1;
    SetTimer(window, 1, static_cast<UINT>(seconds) * 1000u, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == window) break;
        DispatchMessageA(&msg);
    }
    DestroyWindow(window);
    return 0;
}
