// landingbench: Halvane.exe with the main job's set-up (scripts/bench.sh landing), a phone plugged N
// times and then two phones at once; prints per run the time from the plug to the browser receiving
// the landing address, the simulated phone's own answer time, the waits the phone road imposes, and
// total / (phone time + imposed waits); and Halvane.exe's start-up to its first tray icon.
//
//   landingbench.exe --folder <program folder> --com <COMn> --com2 <COMm> [--runs N] [--period ms]
//                    [--phone-ms ms]
//
// The folder holds Halvane.exe ready to run (its Halvane.ini, routing table and language folder); the
// ports are the bench's, their modems answering each command after phone-ms. Stamps come from the
// performance counter, which the simulated device tree also stamps its plugs with.
#include "tools/trayctl/TrayControl.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The phone road's own pauses, as the program's defaults have them.
constexpr double kWriteWaitMs = 300;
constexpr double kReadWaitMs = 1000;
constexpr double kLibraryStartMs = 1000;
constexpr int kPlugMs = 5000;  // the first plug, once the program is up
constexpr DWORD kPollMs = 5;

struct Options {
    std::string folder;
    std::string com;
    std::string com2;
    int runs = 3;
    int periodMs = 25000;
    int phoneMs = 20;
};

double NowMs()
{
    LARGE_INTEGER frequency{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string Phone(const std::string& name, const std::string& com, const char* pid, const char* serial)
{
    return "[device " + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = " + serial +
           "\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n[interface " + name +
           ".0]\nclass = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication Interface\n"
           "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\ncom = " + com + "\n";
}

// One run of Halvane.exe: its scenario's plugs as the tree stamped them, the stamps of the browser's
// lines, its first icon, and the phone commands the library carried.
struct Series {
    double started = 0;
    double firstIcon = 0;
    std::vector<double> plugs;
    std::vector<double> opened;
    int writes = 0;
    int reads = 0;
};

class Bench {
public:
    explicit Bench(Options o) : m_o(std::move(o)) {}

    bool Run(const std::string& title, const std::string& scenario, int plugs, Series& s)
    {
        const std::string dir = m_o.folder + "\\";
        for (const char* name : {"scenario.ini", "trace.txt", "events.txt", "browser.txt", "HalvaneLog.txt"})
            DeleteFileA((dir + name).c_str());
        std::ofstream(dir + "scenario.ini") << scenario;
        ClearCoreLogs();
        SetEnvironmentVariableA("HALVANE_DEVICE_SCENARIO", (dir + "scenario.ini").c_str());
        SetEnvironmentVariableA("HALVANE_TRAY_TRACE", (dir + "trace.txt").c_str());
        SetEnvironmentVariableA("HALVANE_SIM_EVENT_LOG", (dir + "events.txt").c_str());
        SetEnvironmentVariableA("HALVANE_RECORDER_FILE", (dir + "browser.txt").c_str());
        std::string command = "\"" + dir + "Halvane.exe\"";
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        s.started = NowMs();
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, m_o.folder.c_str(), &si, &pi)) {
            std::printf("%s: cannot start Halvane.exe (%lu)\n", title.c_str(), GetLastError());
            return false;
        }
        CloseHandle(pi.hThread);
        const double deadline = s.started + kPlugMs + static_cast<double>(plugs) * m_o.periodMs + 30000;
        size_t seen = 0;
        while (NowMs() < deadline && static_cast<int>(s.opened.size()) < plugs &&
               WaitForSingleObject(pi.hProcess, kPollMs) == WAIT_TIMEOUT) {
            if (s.firstIcon == 0 && ReadText(dir + "trace.txt").find("NIM_ADD") != std::string::npos)
                s.firstIcon = NowMs();
            const std::vector<std::string> opened = Lines(ReadText(dir + "browser.txt"));
            for (; seen < opened.size(); ++seen) s.opened.push_back(NowMs());
        }
        trayctl::SendDisconnect(5000);
        if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        for (const std::string& line : Lines(ReadText(dir + "events.txt")))
            if (line.find(" plug ") != std::string::npos) s.plugs.push_back(std::atof(line.c_str()));
        const std::string core = CoreLogs();
        // The modem session logs each write and read the phone road makes, done or failed.
        s.writes = Count(core, "CQTKUSBMDMSession::WriteData - ");
        s.reads = Count(core, "CQTKUSBMDMSession::ReadData - OK") + Count(core, "CQTKUSBMDMSession::MDMRead Data - Failed");
        return true;
    }

    // Per run: plug to browser, the phone's own time, the imposed waits and the ratio.
    void Print(const std::string& title, const Series& s, int landed)
    {
        std::printf("%s: start-up to the first tray icon %.0f ms; the library's start-up pause, imposed: %.0f ms\n",
                    title.c_str(), s.firstIcon > 0 ? s.firstIcon - s.started : -1.0, kLibraryStartMs);
        const double writes = landed ? static_cast<double>(s.writes) / landed : 0;
        const double reads = landed ? static_cast<double>(s.reads) / landed : 0;
        const double phone = writes * m_o.phoneMs;
        const double imposed = writes * kWriteWaitMs + reads * kReadWaitMs;
        for (int i = 0; i < landed; ++i) {
            const size_t plug = std::min(s.plugs.size() - 1, static_cast<size_t>(i) * (s.plugs.size() / landed));
            if (s.plugs.empty() || static_cast<size_t>(i) >= s.opened.size()) break;
            const double total = s.opened[i] - s.plugs[plug];
            std::printf("%s run %d: plug to browser %.0f ms, phone %.0f ms, imposed %.0f ms (%.1f writes x %.0f, "
                        "%.1f reads x %.0f, handshake 0), ratio %.3f\n",
                        title.c_str(), i + 1, total, phone, imposed, writes, kWriteWaitMs, reads, kReadWaitMs,
                        total / (phone + imposed));
        }
        if (static_cast<int>(s.opened.size()) < landed)
            std::printf("%s: only %zu of %d landing pages opened\n", title.c_str(), s.opened.size(), landed);
    }

private:
    std::string CoreLogs() const
    {
        std::string all;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((m_o.folder + "\\*QTK_Lib.log").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return all;
        do all += ReadText(m_o.folder + "\\" + fd.cFileName);
        while (FindNextFileA(h, &fd));
        FindClose(h);
        return all;
    }
    void ClearCoreLogs() const
    {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((m_o.folder + "\\*QTK_Lib.log").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return;
        do DeleteFileA((m_o.folder + "\\" + fd.cFileName).c_str());
        while (FindNextFileA(h, &fd));
        FindClose(h);
    }

    Options m_o;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--folder") o.folder = v;
        else if (a == "--com") o.com = v;
        else if (a == "--com2") o.com2 = v;
        else if (a == "--runs") o.runs = std::atoi(v);
        else if (a == "--period") o.periodMs = std::atoi(v);
        else if (a == "--phone-ms") o.phoneMs = std::atoi(v);
        else return false;
    }
    return !o.folder.empty() && !o.com.empty() && !o.com2.empty() && o.runs > 0 && o.runs <= 50 &&
           o.periodMs >= 5000 && o.phoneMs >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: landingbench --folder <dir> --com <COMn> --com2 <COMm> [--runs N] "
                             "[--period ms] [--phone-ms ms]\n");
        return 2;
    }
    Bench bench(o);
    const std::string tree = "[controller ehci0]\nports = 4\n";
    // One phone, plugged and unplugged runs times, each time long enough for its page.
    std::string one = tree + Phone("phone1", o.com, "4a22", "TB1") + "[events]\n";
    for (int i = 0; i < o.runs; ++i) {
        const int at = kPlugMs + i * o.periodMs;
        one += std::to_string(at) + " = plug phone1 ehci0:1\n" + std::to_string(at + o.periodMs - 2000) +
               " = unplug phone1\n";
    }
    Series single;
    if (!bench.Run("one phone", one, o.runs, single)) return 1;
    bench.Print("one phone", single, o.runs);
    // Two phones at once: the first becomes current and is read; the second waits its turn.
    const std::string two = tree + Phone("phone1", o.com, "4a22", "TB1") + Phone("phone2", o.com2, "4a23", "TB2") +
                            "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n" +
                            std::to_string(kPlugMs) + " = plug phone2 ehci0:2\n";
    Series pair;
    if (!bench.Run("two phones at once", two, 1, pair)) return 1;
    bench.Print("two phones at once", pair, 1);
    return 0;
}
