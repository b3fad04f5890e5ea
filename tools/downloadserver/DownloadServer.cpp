// downloadserver: a loopback HTTP server whose paths choose how it answers, for the download tests.
//
//   downloadserver.exe --ready <file> [--root <folder>] [--record <file>] [--lifetime <ms>]
//
// GET paths (NAME is a file of the root folder):
//   /files/NAME             the file, whole, with its length
//   /status/CODE/ANY        that status with a short body
//   /short/NAME             announces the file's length, sends half of it, closes
//   /stall/NAME             sends the head and 10 bytes, then stays silent
//   /slowhead/MS/NAME       stays silent MS milliseconds before it answers
//   /drip/MS/NAME           sends the head, then one byte every MS milliseconds
//   /redirect/N/REST        N redirects (302), the last to /REST
//   /loop                   302 to itself
//   /redirect-to/ADDRESS    302 to ADDRESS as written (any scheme)
//   /nolength/NAME          the file without Content-Length, delimited by the close
//   /chunked/NAME           the file in chunks, whole
//   /chunked-cut/NAME       the file in chunks, cut inside the second chunk
//   /bare                   a status line alone, then the close
//   /nonhttp                bytes that are not HTTP
// Every request line goes to the record file. Ends after the lifetime (default 60 s).
#include "tools/peerkit/PeerKit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_root;
std::string g_record;

// The part of the path after "/<prefix>/", "" when the path does not start so.
bool After(const std::string& path, const char* prefix, std::string& rest)
{
    std::string p = std::string("/") + prefix + "/";
    if (path.rfind(p, 0) != 0) return false;
    rest = path.substr(p.size());
    return true;
}

bool LoadFile(const std::string& name, std::string& body)
{
    if (name.empty() || name.find("..") != std::string::npos) return false;
    std::string path = g_root + "\\" + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    body = peerkit::ReadWholeFile(path);
    return true;
}

std::string LengthHeader(size_t n)
{
    return "Content-Length: " + std::to_string(n) + "\r\nContent-Type: application/octet-stream\r\n";
}

void NotFound(SOCKET s)
{
    peerkit::SendAll(s, peerkit::HttpHead(404, LengthHeader(9)) + "not here\n");
}

// Splits "MS/REST" into a number and the rest.
bool NumberAndRest(const std::string& text, unsigned long& number, std::string& rest)
{
    size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    number = std::strtoul(text.substr(0, slash).c_str(), nullptr, 10);
    rest = text.substr(slash + 1);
    return true;
}

void Redirect(SOCKET s, const std::string& location)
{
    peerkit::SendAll(s, peerkit::HttpHead(302, "Location: " + location + "\r\n" + LengthHeader(0)));
}

void SendChunked(SOCKET s, const std::string& body, bool cut)
{
    peerkit::SendAll(s, peerkit::HttpHead(200, "Transfer-Encoding: chunked\r\n"));
    size_t half = body.size() / 2;
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", half);
    peerkit::SendAll(s, size + body.substr(0, half) + "\r\n");
    std::snprintf(size, sizeof(size), "%zx\r\n", body.size() - half);
    if (cut) {
        peerkit::SendAll(s, size + body.substr(half, (body.size() - half) / 2));
        return;
    }
    peerkit::SendAll(s, size + body.substr(half) + "\r\n0\r\n\r\n");
}

bool AnswerWithFile(SOCKET s, const std::string& path)
{
    std::string rest;
    std::string body;
    unsigned long ms = 0;
    if (After(path, "files", rest) && LoadFile(rest, body)) {
        peerkit::SendAll(s, peerkit::HttpHead(200, LengthHeader(body.size())) + body);
    } else if (After(path, "short", rest) && LoadFile(rest, body)) {
        peerkit::SendAll(s, peerkit::HttpHead(200, LengthHeader(body.size())) + body.substr(0, body.size() / 2));
    } else if (After(path, "stall", rest) && LoadFile(rest, body)) {
        peerkit::SendAll(s, peerkit::HttpHead(200, LengthHeader(body.size())) + body.substr(0, 10));
        peerkit::Hold(30000);
    } else if (After(path, "slowhead", rest) && NumberAndRest(rest, ms, rest) && LoadFile(rest, body)) {
        if (peerkit::Hold(ms)) peerkit::SendAll(s, peerkit::HttpHead(200, LengthHeader(body.size())) + body);
    } else if (After(path, "drip", rest) && NumberAndRest(rest, ms, rest) && LoadFile(rest, body)) {
        peerkit::SendAll(s, peerkit::HttpHead(200, LengthHeader(body.size())));
        for (size_t i = 0; i < body.size() && peerkit::Hold(ms); ++i)
            if (!peerkit::SendAll(s, body.data() + i, 1)) break;
    } else if (After(path, "nolength", rest) && LoadFile(rest, body)) {
        peerkit::SendAll(s, peerkit::HttpHead(200, "") + body);
    } else if (After(path, "chunked", rest) && LoadFile(rest, body)) {
        SendChunked(s, body, false);
    } else if (After(path, "chunked-cut", rest) && LoadFile(rest, body)) {
        SendChunked(s, body, true);
    } else {
        return false;
    }
    return true;
}

void Answer(SOCKET s)
{
    peerkit::HttpRequest request;
    if (!peerkit::ReadHttpRequest(s, request, 10000)) return;
    peerkit::AppendLine(g_record, request.method + " " + request.path);
    const std::string& path = request.path;
    std::string rest;
    unsigned long n = 0;
    if (AnswerWithFile(s, path)) return;
    if (After(path, "status", rest)) {
        int code = std::atoi(rest.c_str());
        peerkit::SendAll(s, peerkit::HttpHead(code, LengthHeader(10)) + "status pg\n");
    } else if (After(path, "redirect", rest) && NumberAndRest(rest, n, rest)) {
        Redirect(s, n <= 1 ? "/" + rest : "/redirect/" + std::to_string(n - 1) + "/" + rest);
    } else if (path == "/loop") {
        Redirect(s, "/loop");
    } else if (After(path, "redirect-to", rest)) {
        Redirect(s, rest);
    } else if (path == "/bare") {
        peerkit::SendAll(s, "HTTP/1.1 200 OK\r\n");
    } else if (path == "/nonhttp") {
        peerkit::SendAll(s, "SSH-2.0-not-http\r\nContent-Length: 5\r\n\r\nhello");
    } else {
        NotFound(s);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    peerkit::Args args(argc, argv);
    g_root = args.Get("root", ".");
    g_record = args.Get("record");
    return peerkit::Serve(0, args.Get("ready"), args.GetNumber("lifetime", 60000), Answer);
}
