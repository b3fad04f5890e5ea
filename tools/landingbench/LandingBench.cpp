// landingbench: Halvane.exe with the main job's set-up (scripts/bench.sh landing), a phone plugged N
// times and then two phones at once; prints per run the time from the plug to the browser receiving
// the landing address, the simulated phone's own answer time, the waits the phone road imposes (its
// pauses and the modem port's read time-outs), total / (phone time + imposed waits) and where the time
// went; and Halvane.exe's start-up to its first tray icon.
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
// The modem port's read time-outs (the installation's QTK.ini names none, so the library's defaults):
// a read ends this long after its last byte, and a read that gets nothing after the constant plus the
// multiplier for each byte asked (the accessory hello of a phone that sends none: 254 bytes).
constexpr double kReadIntervalMs = 100;
constexpr double kReadSilentMs = 2000 + 1 * 254;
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
           "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\ncom = " +
           com + "\n";
}

// One run of Halvane.exe: its scenario's plugs as the tree stamped them, the stamps of the browser's
// lines, its first icon, and the phone commands the library carried.
struct Stamped {
    double at;
    std::string text;
};

// The lines of a growing file, each stamped when it was first seen.
class LineWatch {
public:
    void Poll(const std::string& text, double now)
    {
        const std::vector<std::string> lines = Lines(text);
        for (size_t i = m_lines.size(); i < lines.size(); ++i) m_lines.push_back({now, lines[i]});
    }
    const std::vector<Stamped>& All() const { return m_lines; }

private:
    std::vector<Stamped> m_lines;
};

struct Series {
    double started = 0;
    double firstIcon = 0;
    std::vector<double> plugs;
    std::vector<double> opened;
    int writes = 0;
    int reads = 0;
    int probes = 0;
    LineWatch programLog;
    LineWatch coreLog;
};

// The first line at or after "from" that holds "what": its stamp, or -1.
double FirstAfter(const std::vector<Stamped>& lines, double from, const char* what)
{
    for (const Stamped& line : lines)
        if (line.at >= from && line.text.find(what) != std::string::npos) return line.at;
    return -1;
}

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
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, m_o.folder.c_str(), &si,
                            &pi)) {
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
            const double now = NowMs();
            for (; seen < opened.size(); ++seen) s.opened.push_back(now);
            s.programLog.Poll(ReadText(dir + "HalvaneLog.txt"), now);
            s.coreLog.Poll(CoreLogs(), now);
        }
        trayctl::SendDisconnect(5000);
        if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        for (const std::string& line : Lines(ReadText(dir + "events.txt")))
            if (line.find(" plug ") != std::string::npos) s.plugs.push_back(std::atof(line.c_str()));
        const std::string core = CoreLogs();
        // The modem session logs each write and read the phone road makes, done or failed.
        s.writes = Count(core, "CQTKUSBMDMSession::WriteData - ");
        s.reads =
            Count(core, "CQTKUSBMDMSession::ReadData - OK") + Count(core, "CQTKUSBMDMSession::MDMRead Data - Failed");
        // The session's one "AT" probe before its first write.
        s.probes = Count(core, "CQTKUSBMDMSession::IsModemValid - Sending AT");
        return true;
    }

    // Per run: plug to browser, the phone's own time, the imposed waits and the ratio, and where the
    // time went.
    void Print(const std::string& title, const Series& s, int landed)
    {
        std::printf("%s: start-up to the first tray icon %.0f ms; the library's start-up pause, imposed: %.0f ms\n",
                    title.c_str(), s.firstIcon > 0 ? s.firstIcon - s.started : -1.0, kLibraryStartMs);
        const double writes = landed ? static_cast<double>(s.writes) / landed : 0;
        const double reads = landed ? static_cast<double>(s.reads) / landed : 0;
        const double probes = landed ? static_cast<double>(s.probes) / landed : 0;
        // Each phone object's first read is the accessory hello, which the simulated modem never
        // sends: it waits the port's silent-read time-out and no pause follows it. Every other read
        // gets a reply (its pause follows) and ends one read interval after the reply's last byte, as
        // does the probe's read.
        const double helloReads = std::min(reads, 1.0);
        const double replyReads = reads - helloReads;
        const double phone = (writes + probes) * m_o.phoneMs;
        const double pauses = writes * kWriteWaitMs + replyReads * kReadWaitMs;
        const double portWaits = helloReads * kReadSilentMs + (replyReads + probes) * kReadIntervalMs;
        const double imposed = pauses + portWaits;
        for (int i = 0; i < landed; ++i) {
            const size_t plug = std::min(s.plugs.size() - 1, static_cast<size_t>(i) * (s.plugs.size() / landed));
            if (s.plugs.empty() || static_cast<size_t>(i) >= s.opened.size()) break;
            const double total = s.opened[i] - s.plugs[plug];
            std::printf(
                "%s run %d: plug to browser %.0f ms, phone %.0f ms, imposed %.0f ms (%.1f writes x %.0f, "
                "%.1f replies x %.0f, handshake 0; the port's time-outs %.0f: %.1f hello read x %.0f, "
                "%.1f reads x %.0f interval), ratio %.3f (%.3f counting only the pauses, as if every read "
                "were paused)\n",
                title.c_str(), i + 1, total, phone, imposed, writes, kWriteWaitMs, replyReads, kReadWaitMs, portWaits,
                helloReads, kReadSilentMs, replyReads + probes, kReadIntervalMs, total / (phone + imposed),
                total / (writes * m_o.phoneMs + writes * kWriteWaitMs + reads * kReadWaitMs));
            PrintBreakdown(title, i, s, s.plugs[plug], s.opened[i]);
        }
        if (static_cast<int>(s.opened.size()) < landed)
            std::printf("%s: only %zu of %d landing pages opened\n", title.c_str(), s.opened.size(), landed);
    }

private:
    // Where one run's time went, from the lines of the program's and the library's logs as they
    // appeared (5 ms polling): plug to the dialog's arrival, to the collection's first library call,
    // the accessory hello read, each AT exchange beyond its own pauses, the release to the landing
    // address, and the address to the browser.
    void PrintBreakdown(const std::string& title, int run, const Series& s, double plug, double opened) const
    {
        const auto& program = s.programLog.All();
        const auto& core = s.coreLog.All();
        const double arrival = FirstAfter(program, plug, "Start process device[id");
        const double thread = FirstAfter(program, arrival, "Start a new thread to collect phone data");
        const double first = FirstAfter(core, thread, "QTKFindInterfaceHandle (<-)");
        const double hello = FirstAfter(core, first, "CQTKUSBMDMSession::ReadData - OK");
        const double done = FirstAfter(program, hello, "Finish Phone data collection");
        const double url = FirstAfter(program, done, "strDefaultURL is");
        if (arrival < 0 || thread < 0 || first < 0 || hello < 0 || done < 0 || url < 0) {
            std::printf("%s run %d: breakdown: a log line is missing\n", title.c_str(), run + 1);
            return;
        }
        // Each exchange: its write to the read that ended it; beyond the pauses of the write and the read.
        int exchanges = 0;
        double beyond = 0;
        double lastWrite = -1;
        for (const Stamped& line : core) {
            if (line.at < hello || line.at > done) continue;
            if (line.text.find("CQTKUSBMDMSession::WriteData - OK") != std::string::npos) lastWrite = line.at;
            if (line.text.find("CQTKUSBMDMSession::ReadData - OK") != std::string::npos && lastWrite >= 0) {
                ++exchanges;
                beyond += line.at - lastWrite - kWriteWaitMs;
                lastWrite = -1;
            }
        }
        const double pauses = exchanges * (kWriteWaitMs + kReadWaitMs);
        std::printf(
            "%s run %d breakdown: plug to the dialog's arrival %.0f ms, to the collection's first call %.0f, "
            "hello read %.0f, %d exchanges %.0f ms (%.0f each beyond the pauses), release to address %.0f, "
            "address to browser %.0f\n",
            title.c_str(), run + 1, arrival - plug, first - arrival, hello - first, exchanges, done - hello,
            exchanges ? (done - hello - pauses) / exchanges : 0.0, url - done, opened - url);
    }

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
        if (a == "--folder")
            o.folder = v;
        else if (a == "--com")
            o.com = v;
        else if (a == "--com2")
            o.com2 = v;
        else if (a == "--runs")
            o.runs = std::atoi(v);
        else if (a == "--period")
            o.periodMs = std::atoi(v);
        else if (a == "--phone-ms")
            o.phoneMs = std::atoi(v);
        else
            return false;
    }
    return !o.folder.empty() && !o.com.empty() && !o.com2.empty() && o.runs > 0 && o.runs <= 50 && o.periodMs >= 5000 &&
           o.phoneMs >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: landingbench --folder <dir> --com <COMn> --com2 <COMm> [--runs N] "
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
