// Demo of the phone library: starts it as the tray program does, sends "AT" to the first modem
// that arrives, then prints its core log.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {
// The modem the library announced: device id and interface type, once.
struct ModemArrival {
    bool arrived = false;
    QTKDeviceId deviceId = QTK_NO_DEVICE_ID;
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
} g_modem;

LRESULT CALLBACK DemoWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QTK_MDMDEVICE_ARRIVAL && !g_modem.arrived) {
        g_modem.arrived = true;
        g_modem.deviceId = static_cast<QTKDeviceId>(wParam);
        g_modem.type = static_cast<QTKInterfaceType>(lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Writes the command to the modem and reads until its final "OK" or "ERROR" line, a few reads at most.
std::string SendAT(QTKDeviceId id, QTKHandle handle, const std::string& command)
{
    constexpr int kModemChannel = 2;
    DWORD length = static_cast<DWORD>(command.size());
    QTKResultCode r =
        QTKWriteData(id, handle, kModemChannel, reinterpret_cast<const BYTE*>(command.data()), &length, 1000);
    if (r != QTK_OK) {
        std::printf("QTKWriteData: %d\n", r);
        return std::string();
    }
    std::string reply;
    for (int i = 0; i < 8 && reply.find("OK\r\n") == std::string::npos && reply.find("ERROR") == std::string::npos;
         ++i) {
        BYTE buffer[128] = {};
        DWORD got = sizeof(buffer);
        r = QTKReadData(id, handle, kModemChannel, buffer, &got, 1000);
        if (r != QTK_OK || got == 0) break;
        reply.append(reinterpret_cast<char*>(buffer), got);
    }
    return reply;
}

// Shows control characters of a modem reply as escapes, for one log line.
std::string Printable(const std::string& text)
{
    std::string out;
    for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void ExchangeWithModem()
{
    QTKInterfaceMapping mapping{g_modem.type, CString()};
    QTKHandle handle = QTK_INVALID_HANDLE;
    if (QTKGetInterfaceMapping(&mapping, 1, g_modem.deviceId) != QTK_OK ||
        QTKFindInterfaceHandle(g_modem.deviceId, mapping.name, &handle) != QTK_OK) {
        std::printf("modem of device %u: no interface handle\n", g_modem.deviceId);
        return;
    }
    const std::string reply = SendAT(g_modem.deviceId, handle, "AT\r");
    std::printf("modem of device %u (%s): AT -> %s\n", g_modem.deviceId, mapping.name.GetString(),
                Printable(reply).c_str());
    QTKLog(g_modem.deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_API, "qtkdemo - AT -> (%s)", Printable(reply).c_str());
}

HWND CreateNotificationWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DemoWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QtkDemoWindow";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "qtkdemo", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

// Pumps the window's messages for the time, talking to the modem once it arrived.
void PumpFor(DWORD ms)
{
    bool talked = false;
    DWORD end = GetTickCount() + ms;
    while (static_cast<int>(end - GetTickCount()) > 0) {
        if (g_modem.arrived && !talked) {
            talked = true;
            ExchangeWithModem();
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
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
    if (window) DestroyWindow(window);

    std::printf("--- core log %s ---\n", logPath.GetString());
    std::ifstream log(logPath.GetString());
    std::cout << log.rdbuf() << std::flush;
    return init == QTK_OK && down == QTK_OK ? 0 : 1;
}
