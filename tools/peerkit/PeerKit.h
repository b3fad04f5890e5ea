// What the loopback test peers share: their command line, a listener on 127.0.0.1, the ready file that
// hands the port to the test, bounded socket waits, HTTP request reading, a record file, and an accept
// loop that ends by itself when the lifetime is over.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

namespace peerkit {

// "--name value" pairs; a bare "--flag" holds "1".
class Args {
public:
    Args(int argc, char** argv);
    std::string Get(const char* name, const std::string& fallback = std::string()) const;
    unsigned long GetNumber(const char* name, unsigned long fallback) const;

private:
    std::map<std::string, std::string> m_values;
};

// Set when the peer's lifetime is over; every wait of a handler looks at it.
extern std::atomic<bool> g_stopping;

// Sleeps in short steps; false when the peer started stopping meanwhile.
bool Hold(unsigned long ms);

bool SendAll(SOCKET s, const char* data, size_t size);
bool SendAll(SOCKET s, const std::string& text);
// One recv bounded by the peer's stop and the timeout: bytes received, 0 at the peer's close or time-out.
int ReceiveSome(SOCKET s, char* buf, int size, unsigned long timeoutMs);

struct HttpRequest {
    std::string method;
    std::string path;
    std::string head;  // request line and headers
    std::string body;  // Content-Length bytes
};
bool ReadHttpRequest(SOCKET s, HttpRequest& request, unsigned long timeoutMs);
std::string HttpHead(int status, const std::string& extraHeaders);

// Appends one line under a process-wide lock (handlers run on their own threads).
void AppendLine(const std::string& path, const std::string& line);
std::string ReadWholeFile(const std::string& path);

// The ready file (none when the path is empty): the text and a line end, written beside it and renamed
// into place, so that a reader sees all of it or nothing.
bool WriteReadyFile(const std::string& path, const std::string& text);

// Listens on 127.0.0.1 (port 0: one the system chooses), writes the port into the ready file (whole,
// then renamed into place), serves each connection on its own thread until the lifetime ends, then
// joins them. Returns the process exit code.
int Serve(unsigned short port, const std::string& readyFile, unsigned long lifetimeMs,
          const std::function<void(SOCKET)>& handler);

}  // namespace peerkit
