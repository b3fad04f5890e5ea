// blanpeer: a network phone's services on loopback TCP ports, for the BLAN tests and the benchmark.
//
//   blanpeer.exe --port-file <path> [--lifetime <seconds>] [--address 127.0.0.x] [--split <bytes>]
//                [--no-service-port] [--tc <key>=<answer> ...] --service "<name>=echo|sink|tavx" ...
//
// Each service listens on a port the system chooses; the service port answers every connection
// with the phone's service list (a 4-byte big-endian length, then "<name>#<port>\n" per service)
// and closes it. --split sends that answer in pieces of the given size, 30 ms apart; with
// --no-service-port the service port is held bound but refuses connections. An "echo" service
// sends back what it receives; a "sink" service accepts and never reads; a "tavx" service answers
// the Tavx test commands it receives as the simulated phone does, from the --tc script (the keys of
// platform/simphone/SimTcScript.h without their "tc." prefix). The port file gets
// "service-port=<port>" and "<name>=<port>" lines (written whole, then renamed into place). Only
// loopback addresses are accepted; the peer ends by itself after its lifetime (default 120 s).
#include "platform/simphone/SimTcResponder.h"
#include "platform/win/UniqueSocket.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPollMs = 200;
constexpr DWORD kPieceGapMs = 30;

using platform::device::sim::Bytes;
using platform::device::sim::SimTcResponder;
using platform::device::sim::SimTcScript;

enum class Kind { Echo, Sink, Tavx };

struct Service {
    std::string name;
    Kind kind = Kind::Echo;
    UniqueSocket listener;
    unsigned short port = 0;
};

struct Client {
    UniqueSocket socket;
    Kind kind = Kind::Echo;
    std::unique_ptr<SimTcResponder> tavx;
    Bytes pending;  // the start of a packet that has not all arrived
};

struct Options {
    std::string portFile;
    ULONGLONG lifetimeMs = 120000;
    std::string address = "127.0.0.1";
    size_t split = 0;
    bool serviceListening = true;
    std::vector<Service> services;
    SimTcScript script;
};

bool ParseService(const std::string& text, Options* o)
{
    const size_t eq = text.rfind('=');
    Service s;
    s.name = text.substr(0, eq);
    const std::string kind = eq == std::string::npos ? "echo" : text.substr(eq + 1);
    if (s.name.empty() || (kind != "echo" && kind != "sink" && kind != "tavx")) return false;
    s.kind = kind == "sink" ? Kind::Sink : kind == "tavx" ? Kind::Tavx : Kind::Echo;
    o->services.push_back(std::move(s));
    return true;
}

bool ParseAnswer(const std::string& text, Options* o)
{
    const size_t eq = text.find('=');
    return eq != std::string::npos && o->script.Set(text.substr(0, eq), text.substr(eq + 1));
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--port-file" && more)
            o->portFile = argv[++i];
        else if (a == "--lifetime" && more)
            o->lifetimeMs = std::strtoull(argv[++i], nullptr, 10) * 1000;
        else if (a == "--address" && more)
            o->address = argv[++i];
        else if (a == "--split" && more)
            o->split = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--no-service-port")
            o->serviceListening = false;
        else if (a == "--service" && more && ParseService(argv[++i], o))
            continue;
        else if (a == "--tc" && more && ParseAnswer(argv[++i], o))
            continue;
        else
            return false;
    }
    return !o->portFile.empty() && o->lifetimeMs > 0;
}

// Binds a loopback address on a port the system chooses; listens unless told not to. A sink's
// connections get a small receive buffer, so a sender that it never reads from stalls soon.
UniqueSocket Bind(const std::string& address, bool listening, unsigned short* port, bool smallBuffer = false)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        return UniqueSocket();
    UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const int small = 4096;
    if (s && smallBuffer)
        setsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
    int len = sizeof(addr);
    if (!s || bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (listening && listen(s.get(), 8) != 0) || getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return UniqueSocket();
    *port = ntohs(addr.sin_port);
    return s;
}

std::string ServiceList(const Options& o)
{
    std::string text;
    for (const Service& s : o.services) text += s.name + "#" + std::to_string(s.port) + "\n";
    const auto n = static_cast<unsigned>(text.size());
    const char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
    return std::string(header, 4) + text;
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        const int k = send(s, data + sent, static_cast<int>(size - sent), 0);
        if (k <= 0) return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

void AnswerServiceList(SOCKET listener, const Options& o)
{
    UniqueSocket s(accept(listener, nullptr, nullptr));
    if (!s) return;
    const std::string reply = ServiceList(o);
    const size_t piece = o.split ? o.split : reply.size();
    for (size_t at = 0; at < reply.size(); at += piece) {
        if (at) Sleep(kPieceGapMs);
        if (!SendAll(s.get(), reply.data() + at, std::min(piece, reply.size() - at))) return;
    }
    shutdown(s.get(), SD_SEND);
}

bool Publish(const Options& o, unsigned short servicePort)
{
    const std::string temp = o.portFile + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    bool written = std::fprintf(f, "service-port=%u\n", servicePort) > 0;
    for (const Service& s : o.services) written = written && std::fprintf(f, "%s=%u\n", s.name.c_str(), s.port) > 0;
    if (std::fclose(f) != 0 || !written) return false;
    return MoveFileExA(temp.c_str(), o.portFile.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// False when the client has gone.
bool Echo(Client& c)
{
    char buffer[4096];
    const int n = recv(c.socket.get(), buffer, sizeof(buffer), 0);
    return n > 0 && SendAll(c.socket.get(), buffer, static_cast<size_t>(n));
}

// Answers every whole Tavx packet received so far; false when the client has gone.
bool AnswerTavx(Client& c, const SimTcScript& script)
{
    constexpr size_t kHeader = 12;
    char buffer[4096];
    const int n = recv(c.socket.get(), buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    c.pending.insert(c.pending.end(), buffer, buffer + n);
    platform::device::sim::SimTcCommand command;
    while (c.pending.size() >= kHeader && c.tavx->Parse(c.pending, &command)) {
        const size_t length = kHeader + command.data.size();
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<long>(length));
        for (const Bytes& frame : c.tavx->Reply(script.Answer(command, c.tavx->UnknownStatus())))
            if (!SendAll(c.socket.get(), reinterpret_cast<const char*>(frame.data()), frame.size())) return false;
    }
    return true;
}

bool Serve(Client& c, const SimTcScript& script)
{
    return c.kind == Kind::Tavx ? AnswerTavx(c, script) : Echo(c);
}

void Run(SOCKET serviceListener, Options& o)
{
    std::vector<Client> clients;
    const ULONGLONG deadline = GetTickCount64() + o.lifetimeMs;
    while (GetTickCount64() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        if (o.serviceListening) FD_SET(serviceListener, &readable);
        for (const Service& s : o.services) FD_SET(s.listener.get(), &readable);
        for (const Client& c : clients)
            if (c.kind != Kind::Sink) FD_SET(c.socket.get(), &readable);
        timeval tv = ToTimeval(kPollMs);
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;
        for (auto it = clients.begin(); it != clients.end();)
            it = it->kind != Kind::Sink && FD_ISSET(it->socket.get(), &readable) && !Serve(*it, o.script)
                     ? clients.erase(it)
                     : it + 1;
        if (o.serviceListening && FD_ISSET(serviceListener, &readable)) AnswerServiceList(serviceListener, o);
        for (const Service& s : o.services) {
            if (!FD_ISSET(s.listener.get(), &readable) || clients.size() >= FD_SETSIZE - 16) continue;
            UniqueSocket accepted(accept(s.listener.get(), nullptr, nullptr));
            if (accepted)
                clients.push_back(
                    {std::move(accepted), s.kind, s.kind == Kind::Tavx ? SimTcResponder::Create("tavx") : nullptr, {}});
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: blanpeer --port-file <path> [--lifetime <s>] [--address 127.0.0.x] "
                     "[--split <bytes>] [--no-service-port] [--tc <key>=<answer> ...] "
                     "--service \"<name>=echo|sink|tavx\" ...\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    int rc = 1;
    unsigned short servicePort = 0;
    UniqueSocket serviceListener = Bind(options.address, options.serviceListening, &servicePort);
    bool ready = static_cast<bool>(serviceListener);
    for (Service& s : options.services) {
        s.listener = Bind(options.address, true, &s.port, s.kind == Kind::Sink);
        ready = ready && static_cast<bool>(s.listener);
    }
    if (!ready) {
        std::fprintf(stderr, "blanpeer: cannot listen on %s (%d)\n", options.address.c_str(), WSAGetLastError());
    } else if (!Publish(options, servicePort)) {
        std::fprintf(stderr, "blanpeer: cannot write %s\n", options.portFile.c_str());
    } else {
        Run(serviceListener.get(), options);
        rc = 0;
    }
    WSACleanup();
    return rc;
}
