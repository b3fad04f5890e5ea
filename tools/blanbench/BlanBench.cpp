// blanbench: how long a network phone takes from its plug to the arrival of its last service, against
// the delays the simulated adapter imposes by itself (the handler's ready wait and the DHCP polls the
// session must wait out, 500 ms each). Prints one line per case, ending with the ratio.
//
//   blanbench.exe        (run by scripts/bench.sh; blanpeer.exe beside it serves the phone's ports)
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "platform/win/UniqueName.h"
#include "tools/blanpeer/BlanPeerProcess.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr DWORD kDhcpPollMs = 500;
constexpr DWORD kArrivalLimitMs = 30000;
constexpr int kServices = 2;

struct Case {
    int dhcpPolls;
    int readyWaitMs;
};

// Counts the arrivals posted to it; message-only, so no other program's broadcasts reach it.
class ArrivalWindow {
public:
    ArrivalWindow()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HalvaneBlanBench";
        RegisterClassA(&wc);
        m_hwnd = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~ArrivalWindow() { DestroyWindow(m_hwnd); }
    HWND Handle() const { return m_hwnd; }
    int arrivals = 0;

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        auto* self = reinterpret_cast<ArrivalWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (self && m == WM_QTK_DEVICE_ARRIVAL) ++self->arrivals;
        return DefWindowProcA(h, m, w, l);
    }
    HWND m_hwnd = nullptr;
};

std::string Tree(int dhcpPolls)
{
    return "[controller ehci0]\nports = 6\n"
           "[adapter net1]\nguid = {6E1A1B2C-3D4E-4F50-8A9B-0C1D2E3F4A5B}\naddress = 127.0.0.2\ndhcp = 1\n"
           "dhcpserver = 127.0.0.1\ndhcpready = " +
           std::to_string(dhcpPolls) +
           "\n"
           "[device phone1]\nvid = 3c1e\npid = 4a10\nserial = BENCH01\nproduct = Corvalin Phone\n"
           "[interface phone1.0]\nclass = e0\nsubclass = 01\nprotocol = 03\nservice = usb_rndis\nclasses = ndis\n"
           "adapter = net1\n[interface phone1.1]\nclass = 0a\nservice = usb_rndis\n";
}

bool WriteIni(const std::string& folder, int servicePort, int readyWaitMs)
{
    const std::string text = "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[BLAN]\r\nREADY_WAIT=" + std::to_string(readyWaitMs) +
                             "\r\nSERVICE_PORT=" + std::to_string(servicePort) +
                             "\r\nTEST_CMD_PORT_STATUS=1\r\nQC_PORT_STATUS=1\r\n";
    FILE* f = std::fopen((folder + "\\QTK.ini").c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Milliseconds from the plug to the last arrival; -1 when the phone did not arrive whole.
long Measure(const Case& c, const std::string& folder, int servicePort)
{
    if (!WriteIni(folder, servicePort, c.readyWaitMs)) return -1;
    platform::device::sim::SimDeviceApi api;
    if (!api.LoadScenarioText(Tree(c.dhcpPolls))) return -1;
    platform::device::SetApi(&api);
    ArrivalWindow window;
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_SCAN_USB | QTK_INIT_SOCKETS | QTK_INIT_SCAN_BLAN;
    params->notificationWindow = window.Handle();
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = 0;
    MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, params->iniFolder,
                        static_cast<int>(std::size(params->iniFolder)));
    long elapsed = -1;
    if (QTKInitializeAndRegisterEx(params.get()) == QTK_OK) {
        const ULONGLONG start = GetTickCount64();
        if (api.Plug("phone1", "ehci0:2")) {
            while (window.arrivals < kServices && GetTickCount64() - start < kArrivalLimitMs) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
                for (MSG m; PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&m);
            }
            if (window.arrivals >= kServices) elapsed = static_cast<long>(GetTickCount64() - start);
        }
        QTKUninitialize();
    }
    platform::device::SetApi(nullptr);
    return elapsed;
}

}  // namespace

int main()
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = platform::MakeUniqueFolder(temp, "halvane-blanbench-");
    if (folder.empty()) {
        std::fprintf(stderr, "blanbench: no folder of its own could be made in %s\n", temp);
        return 1;
    }
    int rc = 0;
    {
        blanpeer::BlanPeerProcess peer;
        if (!peer.Start("--service \"Corvalin Test Command=echo\" --service \"QC Interface=echo\"", folder.c_str())) {
            std::fprintf(stderr, "blanbench: the phone's peer did not start\n");
            rc = 1;
        }
        const Case cases[] = {{0, 0}, {4, 0}, {0, 1000}, {4, 1000}};
        for (const Case& c : cases) {
            if (rc) break;
            const long ms = Measure(c, folder, peer.Port("service-port"));
            const long own = c.readyWaitMs + c.dhcpPolls * static_cast<long>(kDhcpPollMs);
            if (ms < 0) {
                std::printf("blan arrival: %d DHCP polls, ready wait %d ms: no arrival\n", c.dhcpPolls, c.readyWaitMs);
                rc = 1;
                continue;
            }
            // Without delays of its own the ratio is taken against one poll interval.
            const long base = own > 0 ? own : static_cast<long>(kDhcpPollMs);
            std::printf(
                "blan arrival: %d DHCP polls, ready wait %d ms: %ld ms against %ld ms of adapter delays, "
                "ratio %.2f%s\n",
                c.dhcpPolls, c.readyWaitMs, ms, own, static_cast<double>(ms) / static_cast<double>(base),
                own > 0 ? "" : " (of one poll interval)");
        }
    }
    DeleteFileA((folder + "\\QTK.ini").c_str());
    DeleteFileA((folder + "\\blanpeer.ports").c_str());
    RemoveDirectoryA(folder.c_str());
    return rc;
}
