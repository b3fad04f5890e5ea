// Shared pieces of the loopback test peers.
#include "tools/peerkit/PeerKit.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace peerkit {

std::atomic<bool> g_stopping{false};

namespace {

constexpr unsigned long kStepMs = 50;

std::mutex& FileLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

Args::Args(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) continue;
        name = name.substr(2);
        if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
            m_values[name] = argv[++i];
        else
            m_values[name] = "1";
    }
}

std::string Args::Get(const char* name, const std::string& fallback) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

unsigned long Args::GetNumber(const char* name, unsigned long fallback) const
{
    std::string text = Get(name);
    return text.empty() ? fallback : std::strtoul(text.c_str(), nullptr, 10);
}

bool Hold(unsigned long ms)
{
    for (unsigned long held = 0; held < ms; held += kStepMs) {
        if (g_stopping) return false;
        Sleep(ms - held < kStepMs ? ms - held : kStepMs);
    }
    return !g_stopping;
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        int sent = send(s, data, static_cast<int>(size), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendAll(SOCKET s, const std::string& text)
{
    return SendAll(s, text.data(), text.size());
}

int ReceiveSome(SOCKET s, char* buf, int size, unsigned long timeoutMs)
{
    for (unsigned long waited = 0; waited < timeoutMs && !g_stopping; waited += kStepMs) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s, &ready);
        timeval step{0, static_cast<long>(kStepMs * 1000)};
        int r = select(0, &ready, nullptr, nullptr, &step);
        if (r < 0) return 0;
        if (r == 1) {
            int got = recv(s, buf, size, 0);
            return got > 0 ? got : 0;
        }
    }
    return 0;
}

bool ReadHttpRequest(SOCKET s, HttpRequest& request, unsigned long timeoutMs)
{
    std::string data;
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > 65536) return false;
        int got = ReceiveSome(s, buf, sizeof(buf), timeoutMs);
        if (got <= 0) return false;
        data.append(buf, static_cast<size_t>(got));
    }
    request.head = data.substr(0, end + 2);
    request.body = data.substr(end + 4);
    size_t space = request.head.find(' ');
    size_t second = space == std::string::npos ? space : request.head.find(' ', space + 1);
    if (second == std::string::npos) return false;
    request.method = request.head.substr(0, space);
    request.path = request.head.substr(space + 1, second - space - 1);
    size_t length = 0;
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        size_t at = request.head.find(name);
        if (at != std::string::npos) length = std::strtoul(request.head.c_str() + at + std::strlen(name), nullptr, 10);
    }
    while (request.body.size() < length) {
        int got = ReceiveSome(s, buf, sizeof(buf), timeoutMs);
        if (got <= 0) return false;
        request.body.append(buf, static_cast<size_t>(got));
    }
    return true;
}

std::string HttpHead(int status, const std::string& extraHeaders)
{
    char line[64];
    std::snprintf(line, sizeof(line), "HTTP/1.1 %d X\r\n", status);
    return line + extraHeaders + "Connection: close\r\n\r\n";
}

void AppendLine(const std::string& path, const std::string& line)
{
    if (path.empty()) return;
    std::lock_guard<std::mutex> hold(FileLock());
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fwrite("\n", 1, 1, f);
    std::fclose(f);
}

std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

namespace {

SOCKET ListenOn(unsigned short& port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(addr.sin_port);
    return s;
}

}  // namespace

bool WriteReadyFile(const std::string& path, const std::string& text)
{
    if (path.empty()) return true;
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF;
    if (std::fclose(f) != 0 || !written) return false;
    return MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

int Serve(unsigned short port, const std::string& readyFile, unsigned long lifetimeMs,
          const std::function<void(SOCKET)>& handler)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    SOCKET listener = ListenOn(port);
    if (listener == INVALID_SOCKET || !WriteReadyFile(readyFile, std::to_string(port))) {
        std::fprintf(stderr, "peer: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(port));
        WSACleanup();
        return 2;
    }
    std::vector<std::thread> handlers;
    ULONGLONG end = GetTickCount64() + lifetimeMs;
    while (!g_stopping && GetTickCount64() < end) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval step{0, static_cast<long>(kStepMs * 1000)};
        if (select(0, &ready, nullptr, nullptr, &step) != 1) continue;
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        handlers.emplace_back([client, &handler] {
            handler(client);
            shutdown(client, SD_SEND);
            closesocket(client);
        });
    }
    g_stopping = true;
    closesocket(listener);
    for (std::thread& t : handlers) t.join();
    WSACleanup();
    return 0;
}

}  // namespace peerkit
