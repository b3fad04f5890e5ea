// httpreply: a loopback HTTP peer for the main job (scripts/run.sh). It listens on 127.0.0.1 on a port
// the system chooses, writes that port to the port file, answers every request with status 200: the
// file of the request's name in the root folder when there is one (a plain name, no sub-folders), else
// a short body. It appends each request line to the request file when one is given, and ends after its
// lifetime.
//
//   httpreply.exe --port-file <path> [--root <folder>] [--requests <path>] [--lifetime <seconds>]
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string portFile;
    std::string requestFile;
    std::string root;
    ULONGLONG lifetimeMs = 120000;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--port-file")
            o.portFile = argv[i + 1];
        else if (a == "--requests")
            o.requestFile = argv[i + 1];
        else if (a == "--root")
            o.root = argv[i + 1];
        else if (a == "--lifetime")
            o.lifetimeMs = std::strtoull(argv[i + 1], nullptr, 10) * 1000;
        else
            return false;
    }
    return !o.portFile.empty() && o.lifetimeMs > 0 && o.lifetimeMs <= 3600000;
}

// The body of the root folder's file that a GET names ("GET /name HTTP/1.x"), when there is one.
void ServedFile(const Options& o, const std::string& head, std::string& body)
{
    if (o.root.empty() || head.rfind("GET /", 0) != 0) return;
    const size_t end = head.find_first_of(" ?", 5);
    const std::string name = head.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) return;
    FILE* f = std::fopen((o.root + "\\" + name).c_str(), "rb");
    if (!f) return;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), f)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, got);
    std::fclose(f);
    body = text;
}

// Reads the request head (bounded in size and time), records its first line and answers it.
void Answer(SOCKET client, const Options& o)
{
    DWORD timeoutMs = 5000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    if (!o.requestFile.empty()) {
        if (FILE* f = std::fopen(o.requestFile.c_str(), "ab")) {
            std::fprintf(f, "%s\n", head.substr(0, head.find("\r\n")).c_str());
            std::fclose(f);
        }
    }
    std::string body = "ok\n";
    ServedFile(o, head, body);
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < reply.size();) {
        const int n = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(client, SD_SEND);
    closesocket(client);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: httpreply --port-file <path> [--requests <path>] [--lifetime <seconds>]\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    if (FILE* f = std::fopen(o.portFile.c_str(), "wb")) {
        std::fprintf(f, "%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
        std::fclose(f);
    } else {
        return 1;
    }
    const ULONGLONG deadline = GetTickCount64() + o.lifetimeMs;
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{0, 200000};
        if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
            SOCKET client = accept(listener, nullptr, nullptr);
            if (client != INVALID_SOCKET) Answer(client, o);
        }
    }
    closesocket(listener);
    WSACleanup();
    return 0;
}
