// webservicepeer: stands in for the local web-service program. Tests copy it into the program's
// "webservice" folder as Tbvw.exe; the tray program starts it without arguments, so it reads what to
// do from peer.ini beside itself:
//
//   [peer]
//   port=<loopback port>      the port the client was told (the test chose a free one)
//   mode=normal               normal | split | silent-greeting | silent-reply | no-listen
//   answer=ok                 what the greeting is answered with
//   reply=<five fields>       the reply to the request
//   [replies]                 optional: TOKEN=<five fields>, the reply for a request that holds TOKEN
//   lifetime=20000            milliseconds after which it ends in any case
//
// It serves one client, writes how it was started and what it received to record.txt beside itself
// (working folder, window state and arguments; greeting, request length bytes and text, the closing
// word) and ends after the client's "Exit" or close.
#include "tools/peerkit/PeerKit.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Config {
    std::string mode = "normal";
    std::string answer = "ok";
    std::string reply;
    std::string record;
    std::string ini;
};

// The reply of the first [replies] token that the request holds, else the plain reply.
std::string ReplyFor(const Config& c, const std::string& request)
{
    char section[8192] = {};
    DWORD n = GetPrivateProfileSectionA("replies", section, sizeof(section), c.ini.c_str());
    for (const char* line = section; line < section + n && *line; line += std::strlen(line) + 1) {
        std::string entry = line;
        size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0 && request.find(entry.substr(0, eq)) != std::string::npos)
            return entry.substr(eq + 1);
    }
    return c.reply;
}
Config g_config;

std::string Folder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\'));
}

std::string Read(const std::string& ini, const char* key, const char* fallback)
{
    char buf[1024] = {};
    GetPrivateProfileStringA("peer", key, fallback, buf, sizeof(buf), ini.c_str());
    return buf;
}

// Reads exactly n bytes (or what came before a close or a long silence).
std::string ReadExactly(SOCKET s, size_t n)
{
    std::string data;
    char buf[512];
    while (data.size() < n) {
        int want = static_cast<int>(n - data.size() < sizeof(buf) ? n - data.size() : sizeof(buf));
        int got = peerkit::ReceiveSome(s, buf, want, 10000);
        if (got <= 0) break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

// "in:<working folder> show:<the window's show state, or default> arguments:<after the program>".
std::string HowStarted()
{
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    GetStartupInfoA(&si);
    std::string show = si.dwFlags & STARTF_USESHOWWINDOW ? std::to_string(si.wShowWindow) : "default";
    const std::string line = GetCommandLineA();
    const size_t programEnd = !line.empty() && line[0] == '"' ? line.find('"', 1) : line.find(' ');
    const size_t start =
        programEnd == std::string::npos ? std::string::npos : line.find_first_not_of(' ', programEnd + 1);
    const std::string arguments = start == std::string::npos ? "" : line.substr(start);
    return "in:" + std::string(folder) + " show:" + show + " arguments:" + arguments;
}

void Exchange(SOCKET s)
{
    const Config& c = g_config;
    peerkit::AppendLine(c.record, "greeting:" + ReadExactly(s, 16));
    if (c.mode == "silent-greeting") {
        peerkit::Hold(60000);
        return;
    }
    peerkit::SendAll(s, c.answer);
    std::string length = ReadExactly(s, 2);
    std::string request;
    if (length.size() == 2) {
        size_t n = static_cast<unsigned char>(length[0]) + 256u * static_cast<unsigned char>(length[1]);
        char bytes[32];
        std::snprintf(bytes, sizeof(bytes), "length:%u,%u", static_cast<unsigned char>(length[0]),
                      static_cast<unsigned char>(length[1]));
        peerkit::AppendLine(c.record, bytes);
        request = ReadExactly(s, n);
        peerkit::AppendLine(c.record, "request:" + request);
    }
    std::string reply = ReplyFor(c, request);
    if (c.mode == "silent-reply") {
        peerkit::Hold(60000);
        return;
    }
    if (c.mode == "split") {
        size_t half = reply.find(';') + 1;
        peerkit::SendAll(s, reply.substr(0, half));
        peerkit::Hold(400);
        peerkit::SendAll(s, reply.substr(half));
    } else {
        peerkit::SendAll(s, reply);
    }
    peerkit::AppendLine(c.record, "closing:" + ReadExactly(s, 4));
    peerkit::g_stopping = true;  // one client, then the program ends
}

}  // namespace

int main()
{
    std::string folder = Folder();
    std::string ini = folder + "\\peer.ini";
    g_config.mode = Read(ini, "mode", "normal");
    g_config.answer = Read(ini, "answer", "ok");
    g_config.reply = Read(ini, "reply", "");
    g_config.record = folder + "\\record.txt";
    g_config.ini = ini;
    unsigned long lifetime = std::strtoul(Read(ini, "lifetime", "20000").c_str(), nullptr, 10);
    peerkit::AppendLine(g_config.record, "started " + HowStarted());
    if (g_config.mode == "no-listen") return 0;
    auto port = static_cast<unsigned short>(std::strtoul(Read(ini, "port", "12709").c_str(), nullptr, 10));
    return peerkit::Serve(port, std::string(), lifetime, Exchange);
}
