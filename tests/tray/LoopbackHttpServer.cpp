// The tests' loopback HTTP server: GET only, replies from a table, every wait bounded.
#include "tests/tray/LoopbackHttpServer.h"

#include <ws2tcpip.h>

#include <cstdio>

namespace traytest {
namespace {

// Answers HTTP requests on a loopback socket from one worker thread, taking each connection from
// accept to close before the next. The constructor binds, listens and then starts the thread; Run
// polls for clients, and Answer reads one request, looks its path up and sends the reply. The
// reply table and the counters are shared with the test's thread under one mutex, so replies can
// change while the server runs. A stop flag cuts the configured silences short, and Stop joins the
// worker before it closes the listening socket.
struct WinsockUser {
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

// address: a 127.0.0.0/8 address in dotted form; port 0 lets the system choose.
SOCKET BindLoopback(const char* address, unsigned short& port)
{
    static WinsockUser winsock;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        return INVALID_SOCKET;
    addr.sin_port = htons(port);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    int len = sizeof(addr);
    // getsockname overwrites addr with the address really bound, which is how a port chosen by the
    // system becomes known.
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(addr.sin_port);
    return s;
}

void SendAll(SOCKET s, const char* data, size_t n)
{
    while (n > 0) {
        // send may take fewer bytes than offered, so data and n move on by what went; an error
        // ends the sending quietly.
        int sent = send(s, data, static_cast<int>(n), 0);
        if (sent <= 0) return;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
}

// Silent for up to ms (less once stop is set); false as soon as the client has closed its side.
bool ClientStays(SOCKET client, unsigned ms, const std::atomic<bool>& stop)
{
    // Counted in slices of 50 ms, so ms rounds up: 120 gives three slices (0, 50, 100), and 0
    // skips the loop.
    for (unsigned held = 0; held < ms && !stop; held += 50) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(client, &readable);
        timeval wait{0, 50 * 1000};
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
        char byte;
        // A closed connection also counts as readable, so only this call tells it from data;
        // MSG_PEEK leaves the byte in the queue.
        if (recv(client, &byte, 1, MSG_PEEK) <= 0) return false;
        Sleep(50);  // more bytes of the client's, unread: the silence goes on
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer("127.0.0.1", 0) {}

LoopbackHttpServer::LoopbackHttpServer(const char* address, unsigned short port) : m_address(address), m_port(port)
{
    // m_port goes in by reference and comes back as the bound port, which Url and Port then
    // report.
    m_listen = BindLoopback(address, m_port);
    if (m_listen == INVALID_SOCKET) return;
    if (listen(m_listen, 8) != 0) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
        return;
    }
    // Started last, because Run reads m_listen without a lock.
    m_thread = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
}

// A second call, such as the destructor's after an explicit Stop, finds no joinable thread and no
// socket.
void LoopbackHttpServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen != INVALID_SOCKET) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
    }
}

std::string LoopbackHttpServer::Url(const char* path) const
{
    char url[128];
    std::snprintf(url, sizeof(url), "http://%s:%u%s", m_address.c_str(), static_cast<unsigned>(m_port), path);
    return url;
}

void LoopbackHttpServer::Serve(const std::string& path, const Reply& reply)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_replies[path] = reply;
}

std::vector<std::string> LoopbackHttpServer::Seen()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
}

int LoopbackHttpServer::Requests(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The key includes the query, so "/a" and "/a?x=1" count apart; a path not requested yet gives
    // 0.
    return m_counts[path];
}

int LoopbackHttpServer::Abandoned(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_abandoned[path];
}

void LoopbackHttpServer::Run()
{
    while (!m_stop) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(m_listen, &ready);
        timeval wait{0, 50 * 1000};  // the stop flag is looked at every 50 ms
        if (select(0, &ready, nullptr, nullptr, &wait) != 1) continue;
        SOCKET client = accept(m_listen, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        Answer(client);
        closesocket(client);
    }
}

void LoopbackHttpServer::Answer(SOCKET client)
{
    DWORD timeoutMs = 2000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
    std::string request;
    char buf[1024];
    // The search covers all bytes so far, since the blank line may be split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        int got = recv(client, buf, sizeof(buf), 0);
        if (got <= 0) return;
        request.append(buf, static_cast<size_t>(got));
    }
    // From "GET /a?x=1 HTTP/1.1" start is 3 and end is 10, so the path is "/a?x=1".
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    Reply reply;
    {
        // The reply is copied under the lock, so the waits and sends below run without it and
        // Serve is not held up.
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_counts[path];
        m_seen.push_back(path);
        auto it = m_replies.find(path);
        if (it == m_replies.end())
            it = m_replies.find(path.substr(0, path.find('?')));  // a reply for the path serves any query
        if (it != m_replies.end())
            reply = it->second;
        else
            reply = Reply{404, "not here"};
    }
    if (!ClientStays(client, reply.holdBeforeMs, m_stop)) {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_abandoned[path];
        return;
    }
    char head[256];
    std::snprintf(head, sizeof(head),
                  "HTTP/1.1 %d X\r\nContent-Length: %zu\r\nContent-Type: application/octet-stream\r\n"
                  "Connection: close\r\n\r\n",
                  reply.status, reply.body.size());
    SendAll(client, head, strlen(head));
    // Content-Length has announced the whole body: with 1000 bytes and sendBytes 10 the client
    // misses 990. The npos default sends everything.
    size_t n = reply.sendBytes < reply.body.size() ? reply.sendBytes : reply.body.size();
    SendAll(client, reply.body.data(), n);
    for (unsigned held = 0; held < reply.holdMs && !m_stop; held += 50) Sleep(50);
    shutdown(client, SD_SEND);
}

unsigned short UnusedLoopbackPort()
{
    unsigned short port = 0;
    SOCKET s = BindLoopback("127.0.0.1", port);
    if (s != INVALID_SOCKET) closesocket(s);
    return port;
}

}  // namespace traytest
