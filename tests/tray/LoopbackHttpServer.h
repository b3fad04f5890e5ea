// A small HTTP server of the test's own on loopback (127.0.0.1 and an ephemeral port unless given), one
// connection at a time.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace traytest {

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        // Bytes actually sent; less than the body announces a length it never delivers.
        size_t sendBytes = std::string::npos;
        // How long the connection stays open, silent, after the bytes sent (a stalled server).
        unsigned holdMs = 0;
        // How long the server stays silent before it answers at all; a client that goes meanwhile ends
        // the silence, its request abandoned.
        unsigned holdBeforeMs = 0;
    };

    LoopbackHttpServer();
    // A fixed loopback address and port, as a peer whose address is fixed needs them.
    LoopbackHttpServer(const char* address, unsigned short port);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool Running() const { return m_listen != INVALID_SOCKET; }
    unsigned short Port() const { return m_port; }
    std::string Url(const char* path) const;
    void Serve(const std::string& path, const Reply& reply);
    int Requests(const std::string& path);
    // Requests of the path whose client went while the server was silent.
    int Abandoned(const std::string& path);
    // Every request's path with its query, in order.
    std::vector<std::string> Seen();
    void Stop();

private:
    void Run();
    void Answer(SOCKET client);

    std::string m_address;
    SOCKET m_listen = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, int> m_counts;
    std::map<std::string, int> m_abandoned;
    std::vector<std::string> m_seen;
    std::thread m_thread;
};

// A loopback port on which nothing listens (bound, then closed).
unsigned short UnusedLoopbackPort();

}  // namespace traytest
