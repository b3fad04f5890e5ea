// simmodem: serves the simulated phone's modem on a loopback TCP port, so that a pty bridge
// (scripts/with-simmodem.sh) can put it behind a real COM port.
//
//   simmodem.exe --port-file <path> [--lifetime <seconds>] [key=value ...]
//
// Binds 127.0.0.1 on a port the system chooses and writes its number to the port file (written
// whole, then renamed into place); each connection gets its own modem, configured by the
// key=value settings (those of SimModem, e.g. silent=1 imei=... diag=on nv.550=... accessory=1, and
// accessory.hello_ms, the announcement's period). Ends after the
// lifetime (default 120 s), so a bench that loses its owner leaves nothing running for long.
#include "platform/simphone/SimBytes.h"
#include "platform/simphone/SimModem.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::device::sim::SimEndpointConfig;
using platform::device::sim::SimModem;
using platform::device::sim::SimReplyPiece;

constexpr DWORD kPollMs = 200;

struct SocketCloser {
    void operator()(SOCKET* s) const
    {
        closesocket(*s);
        delete s;
    }
};
using UniqueSocket = std::unique_ptr<SOCKET, SocketCloser>;
UniqueSocket Own(SOCKET s)
{
    return s == INVALID_SOCKET ? nullptr : UniqueSocket(new SOCKET(s));
}

struct Client {
    UniqueSocket socket;
    std::unique_ptr<SimModem> modem;
    ULONGLONG lastAnnouncement = 0;
};

struct Options {
    std::string portFile;
    ULONGLONG lifetimeMs = 120000;
    SimEndpointConfig modem;
    DWORD announceMs = 200;  // "accessory.hello_ms": how often an accessory phone announces itself
};

bool ParseOptions(int argc, char** argv, Options* o)
{
    o->modem.kind = "modem";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port-file" && i + 1 < argc) {
            o->portFile = argv[++i];
        } else if (a == "--lifetime" && i + 1 < argc) {
            o->lifetimeMs = std::strtoull(argv[++i], nullptr, 10) * 1000;
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            o->modem.settings.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
        } else {
            return false;
        }
    }
    o->announceMs = platform::device::sim::ParseNumberOr(o->modem.Get("accessory.hello_ms"), 200);
    return !o->portFile.empty() && o->lifetimeMs > 0 && o->announceMs > 0;
}

UniqueSocket Listen(unsigned short* port)
{
    UniqueSocket s = Own(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof(addr);
    if (bind(*s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(*s, 4) != 0 ||
        getsockname(*s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return nullptr;
    *port = ntohs(addr.sin_port);
    return s;
}

// Written beside the target and renamed, so a reader never sees half a number.
bool PublishPort(const std::string& path, unsigned short port)
{
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    const bool written = std::fprintf(f, "%u\n", port) > 0;
    if (std::fclose(f) != 0 || !written) return false;
    return MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool SendAll(SOCKET s, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int k = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (k <= 0) return false;
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

// False when the client has gone.
bool Serve(Client& c)
{
    char buffer[512];
    const int n = recv(*c.socket, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    // Pieces go out one by one with the pauses a DIAG script asks for, so the host reads a reply
    // split across several reads.
    for (const SimReplyPiece& piece : c.modem->FeedPieces(buffer, static_cast<std::size_t>(n))) {
        if (piece.delayMs != 0) Sleep(piece.delayMs);
        if (!SendAll(*c.socket, piece.bytes)) return false;
    }
    return true;
}

// What the phones send unasked goes out at its own pace.
void Announce(std::vector<Client>& clients, DWORD everyMs)
{
    const ULONGLONG now = GetTickCount64();
    for (Client& c : clients) {
        if (now - c.lastAnnouncement < everyMs) continue;
        c.lastAnnouncement = now;
        const std::string hello = c.modem->Announcement();
        if (!hello.empty()) SendAll(*c.socket, hello);
    }
}

void Run(SOCKET listener, const Options& o)
{
    std::vector<Client> clients;
    const ULONGLONG deadline = GetTickCount64() + o.lifetimeMs;
    const DWORD pollMs = o.announceMs < kPollMs ? o.announceMs : kPollMs;
    while (GetTickCount64() < deadline) {
        Announce(clients, o.announceMs);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        for (const Client& c : clients) FD_SET(*c.socket, &readable);
        timeval tv{0, static_cast<long>(pollMs * 1000)};
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0) continue;
        for (auto it = clients.begin(); it != clients.end();)
            it = FD_ISSET(*it->socket, &readable) && !Serve(*it) ? clients.erase(it) : it + 1;
        if (FD_ISSET(listener, &readable) && clients.size() < FD_SETSIZE - 1) {
            UniqueSocket s = Own(accept(listener, nullptr, nullptr));
            if (s) clients.push_back({std::move(s), std::make_unique<SimModem>(o.modem)});
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: simmodem --port-file <path> [--lifetime <seconds>] [key=value ...]\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    int rc = 1;
    unsigned short port = 0;
    if (UniqueSocket listener = Listen(&port)) {
        if (PublishPort(options.portFile, port)) {
            Run(*listener, options);
            rc = 0;
        } else {
            std::fprintf(stderr, "simmodem: cannot write %s\n", options.portFile.c_str());
        }
    } else {
        std::fprintf(stderr, "simmodem: cannot listen on 127.0.0.1 (%d)\n", WSAGetLastError());
    }
    WSACleanup();
    return rc;
}
