// detectbench: how long the phone library takes from a phone's plug to its WM_QTK_DEVICE_ARRIVAL: one
// phone plugged again and again, and 1, 4, 16 and 64 phones in a tree of 8 hubs x 8 ports, plugged one
// at a time and all at once, against the simulated plug's own cost; one phone's modem retries against
// the other phones' arrivals; idle CPU and memory per phone. Prints one table; every figure is a
// median over the runs.
//
//   detectbench.exe [--runs N] [--idle-seconds S] [--smoke]      (run by scripts/bench.sh)
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "platform/win/UniqueName.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kHubs = 8;
constexpr int kHubPorts = 8;
constexpr int kMaxPhones = kHubs * kHubPorts;
constexpr DWORD kArrivalLimitMs = 120000;  // a modem's default retries take 20 s per class

double NowMs()
{
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / perMs;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Phone(int k)
{
    return "phone" + std::to_string(k);
}
// Phones go round the hubs, so that every hub carries phones before any hub fills up.
std::string PlaceOf(int k)
{
    return "hub" + std::to_string(k % kHubs) + ":" + std::to_string(k / kHubs + 1);
}

// A phone of the maker's driver with one test-command interface; the dual phone adds a modem whose
// COM port does not exist, so every open of it fails.
std::string PhoneText(const std::string& name, int serial, bool withModem)
{
    char pid[8];
    std::snprintf(pid, sizeof(pid), "%04x", 0x4a00 + serial % 0x100);
    std::string text = "[device " + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = BENCH" + std::to_string(serial) +
                       "\nproduct = Corvalin Phone\nconfiguration = TCMD+MCU logging+DSP logging\n";
    int number = 0;
    if (withModem) {
        text += "[interface " + name +
                ".0]\nclass = 02\nsubclass = 02\nprotocol = 01\n"
                "string = Corvalin Communication Interface\nservice = cvlmdm\ndescription = Corvalin USB Modem\n"
                "classes = modem, comport\ncom = COM249\n";
        ++number;
    }
    text += "[interface " + name + "." + std::to_string(number) +
            "]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
            "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
            "classes = r9v\nkind = driver\n";
    return text;
}

std::string TreeText()
{
    std::string text = "[controller ehci0]\nports = " + std::to_string(kHubs) + "\n";
    for (int h = 0; h < kHubs; ++h)
        text += "[hub hub" + std::to_string(h) + "]\nvid = 05e3\npid = 0608\nports = " + std::to_string(kHubPorts) +
                "\nserial = HUB" + std::to_string(h) + "\n";
    for (int k = 0; k < kMaxPhones; ++k) text += PhoneText(Phone(k), k, false);
    text += PhoneText("dual", kMaxPhones, true);
    return text;
}

// What the registered window saw, stamped on its own pumping thread as the messages arrive.
struct Seen {
    UINT message;
    WPARAM deviceId;
    double atMs;
};

class ArrivalWindow {
public:
    ArrivalWindow()
    {
        m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = CreateThread(nullptr, 0, Pump, this, 0, &m_threadId);
        WaitForSingleObject(m_ready, 10000);
    }
    ~ArrivalWindow()
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, 10000);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
        CloseHandle(m_event);
    }
    HWND Handle() const { return m_hwnd; }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.clear();
    }
    std::vector<Seen> Of(UINT message)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Seen> out;
        for (const Seen& s : m_seen)
            if (s.message == message) out.push_back(s);
        return out;
    }
    // Waits, bounded, until `count` messages of the kind were seen.
    bool WaitFor(UINT message, size_t count, DWORD limitMs = kArrivalLimitMs)
    {
        const ULONGLONG end = GetTickCount64() + limitMs;
        while (Of(message).size() < count) {
            const ULONGLONG now = GetTickCount64();
            if (now >= end) return false;
            WaitForSingleObject(m_event, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 1000)));
        }
        return true;
    }

private:
    static DWORD WINAPI Pump(void* self_)
    {
        auto* self = static_cast<ArrivalWindow*>(self_);
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HalvaneDetectBench";
        RegisterClassA(&wc);
        self->m_hwnd =
            CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(self->m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        SetEvent(self->m_ready);
        for (MSG m; GetMessageA(&m, nullptr, 0, 0) > 0;) DispatchMessageA(&m);
        DestroyWindow(self->m_hwnd);
        return 0;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        const double at = NowMs();
        auto* self = reinterpret_cast<ArrivalWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (self && (m == WM_QTK_DEVICE_ARRIVAL || m == WM_QTK_DEVICE_PRECONNECT || m == WM_QTK_DEVICE_REMOVAL)) {
            {
                std::lock_guard<std::mutex> hold(self->m_lock);
                self->m_seen.push_back({m, w, at});
            }
            SetEvent(self->m_event);
        }
        return DefWindowProcA(h, m, w, l);
    }

    HWND m_hwnd = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_event = nullptr;
    HANDLE m_ready = nullptr;
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// A fresh tree with its hubs plugged and the library started on it, log off.
class Bench {
public:
    Bench(const std::string& folder, ArrivalWindow& window, bool& ok)
    {
        ok = false;
        if (!m_api.LoadScenarioText(TreeText())) return;
        for (int h = 0; h < kHubs; ++h)
            if (!m_api.Plug("hub" + std::to_string(h), "ehci0:" + std::to_string(h + 1))) return;
        platform::device::SetApi(&m_api);
        auto params = std::make_unique<QTKInitParams>();
        params->flags = 13;
        params->notificationWindow = window.Handle();
        params->options = QTK_INITOPT_REGISTER_WINDOW;
        params->defaultSwitchMode = 0;
        MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, params->iniFolder,
                            static_cast<int>(std::size(params->iniFolder)));
        m_started = QTKInitializeAndRegisterEx(params.get()) == QTK_OK;
        window.Clear();
        ok = m_started;
    }
    ~Bench()
    {
        if (m_started) QTKUninitialize();
        platform::device::SetApi(nullptr);
    }
    bool Plug(const std::string& device, const std::string& where) { return m_api.Plug(device, where); }
    bool Unplug(const std::string& device) { return m_api.Unplug(device); }

private:
    platform::device::sim::SimDeviceApi m_api;
    bool m_started = false;
};

// Milliseconds of one simulated plug with nobody listening, per phone count (median per plug).
double PlugCost(int phones)
{
    platform::device::sim::SimDeviceApi api;
    if (!api.LoadScenarioText(TreeText())) return -1;
    for (int h = 0; h < kHubs; ++h) api.Plug("hub" + std::to_string(h), "ehci0:" + std::to_string(h + 1));
    std::vector<double> each;
    for (int k = 0; k < phones; ++k) {
        const double start = NowMs();
        api.Plug(Phone(k), PlaceOf(k));
        each.push_back(NowMs() - start);
    }
    return Median(each);
}

// Committed private memory of the process (heaps, stacks), summed over its regions: Wine's process
// memory counters leave the private figure at 0.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        if (region.RegionSize == 0) break;
    }
    return total;
}

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME f) { return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
}

struct Options {
    int runs = 5;
    int idleSeconds = 60;
    bool smoke = false;
};

struct Figures {
    std::vector<double> single;                  // one phone plugged again and again, every run
    std::vector<std::vector<double>> sequence;   // per run: latency of phone k plugged alone
    std::vector<std::vector<double>> atOnce[4];  // per phone count, per run: sorted arrival times
    double modemOther = -1, modemDual = -1;      // ms from plug to ARRIVAL
    double idleCpuMs = -1;
    double bytesPerPhone = -1;
    int memoryPhones = 0;  // the phones bytesPerPhone was measured over
};

const int kCounts[4] = {1, 4, 16, 64};

// Phones plugged one at a time, each once the one before arrived; the first 1, 4 and 16 of the run
// are the sequences of those counts.
bool RunSequence(const std::string& folder, ArrivalWindow& window, int phones, Figures& f, bool measureMemory)
{
    bool ok = false;
    Bench bench(folder, window, ok);
    if (!ok) return false;
    const size_t before = PrivateBytes();
    std::vector<double> latency;
    for (int k = 0; k < phones; ++k) {
        const double start = NowMs();
        if (!bench.Plug(Phone(k), PlaceOf(k)) || !window.WaitFor(WM_QTK_DEVICE_ARRIVAL, k + 1)) return false;
        latency.push_back(window.Of(WM_QTK_DEVICE_ARRIVAL).back().atMs - start);
    }
    if (measureMemory && phones > 0) {
        f.bytesPerPhone = (static_cast<double>(PrivateBytes()) - static_cast<double>(before)) / phones;
        f.memoryPhones = phones;
    }
    f.sequence.push_back(latency);
    return true;
}

bool RunAtOnce(const std::string& folder, ArrivalWindow& window, int slot, Figures& f)
{
    const int phones = kCounts[slot];
    bool ok = false;
    Bench bench(folder, window, ok);
    if (!ok) return false;
    const double start = NowMs();
    for (int k = 0; k < phones; ++k)
        if (!bench.Plug(Phone(k), PlaceOf(k))) return false;
    if (!window.WaitFor(WM_QTK_DEVICE_ARRIVAL, phones)) return false;
    std::vector<double> at;
    for (const Seen& s : window.Of(WM_QTK_DEVICE_ARRIVAL)) at.push_back(s.atMs - start);
    std::sort(at.begin(), at.end());
    f.atOnce[slot].push_back(at);
    return true;
}

// The dual phone's modem cannot be opened (QTK.ini's default retries); a second phone is plugged
// right after its first interface was taken up.
bool RunModem(const std::string& folder, ArrivalWindow& window, Figures& f)
{
    bool ok = false;
    Bench bench(folder, window, ok);
    if (!ok) return false;
    const double start = NowMs();
    if (!bench.Plug("dual", PlaceOf(0)) || !window.WaitFor(WM_QTK_DEVICE_PRECONNECT, 1, 10000)) return false;
    const WPARAM dual = window.Of(WM_QTK_DEVICE_PRECONNECT).front().deviceId;
    const double otherStart = NowMs();
    if (!bench.Plug(Phone(1), PlaceOf(1)) || !window.WaitFor(WM_QTK_DEVICE_ARRIVAL, 2)) return false;
    for (const Seen& s : window.Of(WM_QTK_DEVICE_ARRIVAL)) {
        if (s.deviceId == dual)
            f.modemDual = s.atMs - start;
        else
            f.modemOther = s.atMs - otherStart;
    }
    return f.modemDual >= 0 && f.modemOther >= 0;
}

// One phone alone, plugged and unplugged again and again: the library's cost for one arrival once the
// first arrival's one-time work is done.
bool RunSingle(const std::string& folder, ArrivalWindow& window, Figures& f)
{
    constexpr int kCycles = 10;
    bool ok = false;
    Bench bench(folder, window, ok);
    if (!ok) return false;
    for (int i = 0; i < kCycles; ++i) {
        const double start = NowMs();
        if (!bench.Plug(Phone(0), PlaceOf(0)) || !window.WaitFor(WM_QTK_DEVICE_ARRIVAL, i + 1)) return false;
        if (i > 0) f.single.push_back(window.Of(WM_QTK_DEVICE_ARRIVAL).back().atMs - start);
        if (!bench.Unplug(Phone(0)) || !window.WaitFor(WM_QTK_DEVICE_REMOVAL, i + 1)) return false;
    }
    return true;
}

bool RunIdle(const std::string& folder, ArrivalWindow& window, int seconds, Figures& f)
{
    bool ok = false;
    Bench bench(folder, window, ok);
    if (!ok || !bench.Plug(Phone(0), PlaceOf(0)) || !window.WaitFor(WM_QTK_DEVICE_ARRIVAL, 1)) return false;
    Sleep(500);  // the arrival's own work settles
    const double before = ProcessCpuMs();
    Sleep(static_cast<DWORD>(seconds) * 1000);
    f.idleCpuMs = ProcessCpuMs() - before;
    return true;
}

// Per index, the median over the runs.
std::vector<double> MedianOverRuns(const std::vector<std::vector<double>>& runs, size_t count)
{
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i) {
        std::vector<double> column;
        for (const auto& run : runs)
            if (i < run.size()) column.push_back(run[i]);
        out.push_back(Median(column));
    }
    return out;
}

const char* Verdict(bool met)
{
    return met ? "met" : "NOT met";
}

void Print(const Options& o, const Figures& f)
{
    std::printf("detect: medians of %d run(s), log off, tree of %d hubs x %d ports\n", o.runs, kHubs, kHubPorts);
    std::printf("%-22s %6s %9s %9s %9s %9s %8s  %s\n", "case", "phones", "min ms", "median ms", "max ms", "plug ms",
                "ratio", "ratio of");
    const int counts = o.smoke ? 1 : 4;
    const double single = Median(f.single);
    const double plugOne = PlugCost(1);
    double firstSeq = 0, lastSeq = 0, lastOnce = 0;
    std::printf("%-22s %6d %9.2f %9.2f %9.2f %9.3f %8.2f  %s\n", "one phone, again", 1,
                *std::min_element(f.single.begin(), f.single.end()), single,
                *std::max_element(f.single.begin(), f.single.end()), plugOne, single / std::max(plugOne, 0.001),
                "plug to ARRIVAL / plug");
    for (int slot = 0; slot < counts; ++slot) {
        const int n = kCounts[slot];
        std::vector<double> seq = MedianOverRuns(f.sequence, static_cast<size_t>(n));
        const double plug = PlugCost(n);
        if (slot == 0) firstSeq = seq[0];
        if (n == kMaxPhones) lastSeq = seq.back();
        std::printf("%-22s %6d %9.2f %9.2f %9.2f %9.3f %8.2f  %s\n", "in sequence", n,
                    *std::min_element(seq.begin(), seq.end()), Median(seq), *std::max_element(seq.begin(), seq.end()),
                    plug, seq.back() / seq.front(), "last / first phone");
    }
    for (int slot = 0; slot < counts; ++slot) {
        const int n = kCounts[slot];
        std::vector<double> at = MedianOverRuns(f.atOnce[slot], static_cast<size_t>(n));
        if (at.empty()) continue;
        const double plug = PlugCost(n) * n;
        if (n == kMaxPhones) lastOnce = at.back();
        std::printf("%-22s %6d %9.2f %9.2f %9.2f %9.3f %8.2f  %s\n", "at once", n, at.front(), Median(at), at.back(),
                    plug, at.back() / (n * single), "last / (phones x one phone)");
    }
    if (f.modemOther >= 0)
        std::printf("%-22s %6d %9s %9.2f %9s %9s %8.2f  %s\n", "beside a modem retry", 1, "", f.modemOther, "", "",
                    f.modemOther / single, "other phone / one phone");
    if (f.modemDual >= 0)
        std::printf("%-22s %6d %9s %9.2f %9s %9s %8s  %s\n", "the retrying phone", 1, "", f.modemDual, "", "", "",
                    "its driver ARRIVAL after its retries");
    if (f.idleCpuMs >= 0)
        std::printf("%-22s %6d %9s %9.2f %9s %9s %8s  CPU ms in %d s idle\n", "idle", 1, "", f.idleCpuMs, "", "", "",
                    o.idleSeconds);
    if (f.bytesPerPhone >= 0)
        std::printf("%-22s %6d %9s %9.1f %9s %9s %8s  KB of private memory per phone\n", "memory", f.memoryPhones, "",
                    f.bytesPerPhone / 1024, "", "", "");
    std::printf("goals:\n");
    std::printf("  one phone: overhead %.2f ms over the plug's own cost (at most 5 ms): %s\n", single - plugOne,
                Verdict(single - plugOne <= 5));
    if (o.smoke) return;
    std::printf("  in sequence: the 64th phone %.2f x the 1st (at most 1.5): %s\n", lastSeq / firstSeq,
                Verdict(lastSeq <= 1.5 * firstSeq));
    std::printf("  at once: the last of 64 after %.2f x 64 single-phone times (at most 1.1): %s\n",
                lastOnce / (kMaxPhones * single), Verdict(lastOnce <= 1.1 * kMaxPhones * single));
    if (f.modemOther >= 0)
        std::printf("  beside a modem retry: the other phone %.2f x one phone's time (at most 1.5): %s\n",
                    f.modemOther / single, Verdict(f.modemOther <= 1.5 * single));
    if (f.idleCpuMs >= 0)
        std::printf("  idle: %.2f CPU ms in %d s (no wake-ups: a few ms at most): %s\n", f.idleCpuMs, o.idleSeconds,
                    Verdict(f.idleCpuMs <= 5));
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--idle-seconds") && i + 1 < argc)
            o.idleSeconds = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--smoke"))
            o.smoke = true;
    }
    if (o.smoke) {
        o.runs = 1;
        o.idleSeconds = 0;
    }
    return o;
}

bool WriteIni(const std::string& folder)
{
    // The maker's vendor only; the modem keeps QTK.ini's default retries, and nothing is logged.
    const std::string text = "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n";
    FILE* file = std::fopen((folder + "\\QTK.ini").c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

int Run(const Options& o, const std::string& folder)
{
    if (!WriteIni(folder)) return 1;
    ArrivalWindow window;
    Figures f;
    const int most = o.smoke ? 1 : kMaxPhones;
    for (int r = 0; r < o.runs; ++r) {
        if (!RunSingle(folder, window, f)) {
            std::fprintf(stderr, "detectbench: the phone plugged again and again did not always arrive\n");
            return 1;
        }
        if (!RunSequence(folder, window, most, f, r == 0)) {
            std::fprintf(stderr, "detectbench: phones in sequence did not all arrive\n");
            return 1;
        }
        for (int slot = 0; slot < (o.smoke ? 1 : 4); ++slot)
            if (!RunAtOnce(folder, window, slot, f)) {
                std::fprintf(stderr, "detectbench: %d phones at once did not all arrive\n", kCounts[slot]);
                return 1;
            }
    }
    if (!o.smoke && !RunModem(folder, window, f)) {
        std::fprintf(stderr, "detectbench: the phones beside the modem retry did not arrive\n");
        return 1;
    }
    if (o.idleSeconds > 0 && !RunIdle(folder, window, o.idleSeconds, f)) {
        std::fprintf(stderr, "detectbench: the idle phone did not arrive\n");
        return 1;
    }
    Print(o, f);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = platform::MakeUniqueFolder(temp, "halvane-detectbench-");
    if (folder.empty()) {
        std::fprintf(stderr, "detectbench: no folder of its own could be made in %s\n", temp);
        return 1;
    }
    const int rc = Run(o, folder);
    // The library writes its log and TIPublicID.txt beside its module, not here.
    DeleteFileA((folder + "\\QTK.ini").c_str());
    RemoveDirectoryA(folder.c_str());
    return rc;
}
