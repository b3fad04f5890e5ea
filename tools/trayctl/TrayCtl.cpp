// trayctl: drives a running tray program from the command line (the main job and people use it).
//   trayctl wait [ms]         waits until the program serves its pipe
//   trayctl disconnect [ms]   the launcher service's request; prints the answer
//   trayctl menu | close-menu the tray icon's popup menu (right click, Escape)
//   trayctl about | close-about
#include "tools/trayctl/TrayControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kAboutCommand = 32780;

int Usage()
{
    std::fprintf(stderr, "usage: trayctl wait|disconnect|menu|close-menu|about|close-about [ms]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const char* what = argv[1];
    DWORD ms = argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 10000;
    if (!std::strcmp(what, "wait")) {
        ULONGLONG deadline = GetTickCount64() + ms;
        while (!WaitNamedPipeA(trayctl::kPipeName, 100)) {
            if (GetTickCount64() >= deadline) return 1;
            Sleep(100);
        }
        return 0;
    }
    if (!std::strcmp(what, "disconnect")) {
        std::string reply = trayctl::SendDisconnect(ms);
        std::printf("answer: \"%s\"\n", reply.c_str());
        return reply == std::string("ACK", 4) ? 0 : 1;
    }
    HWND dialog = trayctl::FindMainDialog();
    DWORD pid = dialog ? trayctl::ProcessOf(dialog) : 0;
    if (!dialog) {
        std::fprintf(stderr, "trayctl: the tray program's dialog was not found\n");
        return 1;
    }
    if (!std::strcmp(what, "menu"))
        return trayctl::PostTrayCallback(trayctl::FindTrayWindow(pid), WM_RBUTTONUP) ? 0 : 1;
    if (!std::strcmp(what, "close-menu")) return trayctl::CloseMenu(pid) ? 0 : 1;
    if (!std::strcmp(what, "about")) return trayctl::PostCommand(dialog, kAboutCommand) ? 0 : 1;
    if (!std::strcmp(what, "close-about")) {
        HWND about = trayctl::FindAboutBox(pid, ms);
        return about && PostMessageA(about, WM_COMMAND, MAKEWPARAM(1017, BN_CLICKED), 0) ? 0 : 1;
    }
    return Usage();
}
