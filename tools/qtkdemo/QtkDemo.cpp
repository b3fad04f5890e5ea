// Demo of the phone library: starts it as the tray program does, then prints its core log.
#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

namespace {
HWND CreateNotificationWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QtkDemoWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "qtkdemo", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

void PumpFor(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    while (static_cast<int>(end - GetTickCount()) > 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    DWORD runMs = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 3000;
    // Everything logged, so the run shows what the library did.
    CQTKSettings::SetIniFilePath(GetModuleFolder());
    CQTKSettings::SetString("CORE_LOGGING", "Level", "0xF");
    // The maker's vendor id, which an installation puts into QTK.ini.
    CQTKSettings::SetString("QTK_VIDS", "VID_0", "vid_3c1e");

    HWND window = CreateNotificationWindow();
    auto params = std::make_unique<QTKInitParams>();
    params->flags = 13;
    params->notificationWindow = window;
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = 0;
    params->deviceIdMode = QTK_DEVICEID_BY_TID;
    QTKResultCode init = QTKInitializeAndRegisterEx(params.get());
    std::printf("QTKInitializeAndRegisterEx: %d\n", init);
    PumpFor(runMs);
    CString logPath = qtk::log::CurrentFilePath();
    QTKResultCode down = QTKUninitialize();
    std::printf("QTKUninitialize: %d\n", down);
    if (window)
        DestroyWindow(window);

    std::printf("--- core log %s ---\n", logPath.GetString());
    std::ifstream log(logPath.GetString());
    std::cout << log.rdbuf() << std::flush;
    return init == QTK_OK && down == QTK_OK ? 0 : 1;
}
