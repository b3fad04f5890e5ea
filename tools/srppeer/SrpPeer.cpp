// srppeer: a loopback SOAP service that speaks the SRP messages, for the SRP client's tests.
//
//   srppeer.exe --ready <file> --script <ini> [--record <file>] [--lifetime <ms>]
//
// A POST's SOAP request is parsed (fungrp, opcode, parameters) and recorded as one line:
//   POST <path> <fungrp>/<opcode> name=value|name=value|... [header <extra headers>]
// and answered from the script section of its opcode and call number, "[05.2]" for the second "05"
// request, else "[05]":
//   mode=ok | http500 | malformed | dtd | dtd16 | silent | close | notHttp | badLength | hugeLength |
//        chunked | dripHead | noLength | noLengthCut | noLengthHuge | noLengthDrip
// (dtd16: the DTD and an internal entity used in the message, in UTF-16 with its byte-order mark;
// notHttp: the body with no status line; badLength, hugeLength: Content-Length -1 and 2^64+1;
// chunked: the body in chunks without a length; dripHead: the head one byte every 100 ms;
// noLength...: no Content-Length, the body ended by the close: whole, its first half, padded past
// 4 MiB, or one byte every 100 ms)
//   fungrp=04  opcode=55  status=00  message=05
//   params=NAME=VALUE;NAME=VALUE      (one parameter element each)
//   alarm=1  alarmmessage=TEXT        (a second operation 09/50 in the reply)
// Any GET is answered 200 (the connection test's file). Ends after the lifetime (default 60 s).
#include "tools/peerkit/PeerKit.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

std::string g_script;
std::string g_record;
std::mutex g_countLock;
std::map<std::string, int> g_calls;

std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t& from)
{
    size_t a = text.find(open, from);
    if (a == std::string::npos) {
        from = std::string::npos;
        return std::string();
    }
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string::npos) {
        from = std::string::npos;
        return std::string();
    }
    from = b + close.size();
    return text.substr(a, b - a);
}

std::string Setting(const std::string& section, const char* key)
{
    char buf[4096] = {};
    GetPrivateProfileStringA(section.c_str(), key, "", buf, sizeof(buf), g_script.c_str());
    return buf;
}

bool HasSection(const std::string& section)
{
    char buf[16] = {};
    return GetPrivateProfileSectionA(section.c_str(), buf, sizeof(buf), g_script.c_str()) > 0;
}

std::string Operation(const std::string& funGrp, const std::string& opcode, const std::string& status,
                      const std::string& message, const std::string& params)
{
    std::string op = "<srpoperation><fungrp>" + funGrp + "</fungrp><opcode>" + opcode + "</opcode><operationstatus>" +
                     status + "</operationstatus><message>" + message + "</message><parameterlist>";
    size_t start = 0;
    while (start < params.size()) {
        size_t end = params.find(';', start);
        std::string pair = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = pair.find('=');
        if (!pair.empty())
            op += "\n  <parameter><name>" + pair.substr(0, eq) + "</name><value>" +
                  (eq == std::string::npos ? "" : pair.substr(eq + 1)) + "</value></parameter>";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return op + "\n</parameterlist></srpoperation>";
}

std::string Utf16WithMark(const std::string& text)
{
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string ReplyBody(const std::string& section)
{
    const std::string mode = Setting(section, "mode");
    std::string body = mode == "dtd16" ? "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                       : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (mode == "dtd" || mode == "dtd16") body += "<!DOCTYPE Envelope [<!ENTITY a \"aaaaaaaaaa\">]>\n";
    body += "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><srpmessage xmlns=\"\">";
    body += Operation(Setting(section, "fungrp"), Setting(section, "opcode"), Setting(section, "status"),
                      Setting(section, "message"), Setting(section, "params"));
    if (Setting(section, "alarm") == "1") body += Operation("09", "50", "00", Setting(section, "alarmmessage"), "");
    body += "</srpmessage></Body></Envelope>\n";
    if (mode == "malformed" || mode == "noLengthCut") body = body.substr(0, body.size() / 2);
    if (mode == "noLengthHuge") body += std::string((4u << 20) + 1, ' ');  // white space after the root
    return mode == "dtd16" ? Utf16WithMark(body) : body;
}

std::string Parsed(const peerkit::HttpRequest& request)
{
    size_t at = 0;
    std::string funGrp = Between(request.body, "<fungrp>", "</fungrp>", at);
    at = 0;
    std::string opcode = Between(request.body, "<opcode>", "</opcode>", at);
    std::string line = "POST " + request.path + " " + funGrp + "/" + opcode + " ";
    at = 0;
    for (bool first = true;; first = false) {
        std::string parameter = Between(request.body, "<parameter>", "</parameter>", at);
        if (at == std::string::npos) break;
        size_t p = 0;
        std::string name = Between(parameter, "<name>", "</name>", p);
        p = 0;
        std::string value = Between(parameter, "<value>", "</value>", p);
        line += (first ? "" : "|") + name + "=" + value;
    }
    for (const char* header : {"\r\nX-", "\r\nSOAPAction:"}) {
        size_t h = request.head.find(header);
        if (h != std::string::npos)
            line += " header " + request.head.substr(h + 2, request.head.find("\r\n", h + 2) - h - 2);
    }
    return line;
}

void Answer(SOCKET s)
{
    peerkit::HttpRequest request;
    if (!peerkit::ReadHttpRequest(s, request, 10000)) return;
    if (request.method != "POST") {
        peerkit::AppendLine(g_record, "GET " + request.path);
        peerkit::SendAll(s, peerkit::HttpHead(200, "Content-Length: 3\r\n") + "ok\n");
        return;
    }
    peerkit::AppendLine(g_record, Parsed(request));
    size_t at = 0;
    std::string opcode = Between(request.body, "<opcode>", "</opcode>", at);
    int call;
    {
        std::lock_guard<std::mutex> hold(g_countLock);
        call = ++g_calls[opcode];
    }
    std::string section = opcode + "." + std::to_string(call);
    if (!HasSection(section)) section = opcode;
    std::string mode = Setting(section, "mode");
    if (mode == "silent") {
        peerkit::Hold(60000);
        return;
    }
    if (mode == "close") return;
    std::string body = ReplyBody(section);
    int status = mode == "http500" ? 500 : 200;
    std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (mode == "badLength")
        length = "Content-Length: -1\r\n";
    else if (mode == "hugeLength")
        length = "Content-Length: 18446744073709551617\r\n";
    else if (mode == "chunked")
        length = "Transfer-Encoding: chunked\r\n";
    else if (mode.rfind("noLength", 0) == 0)
        length.clear();
    if (mode == "chunked") {
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", body.size());
        body = size + body + "\r\n0\r\n\r\n";
    }
    std::string head = peerkit::HttpHead(status, "Content-Type: text/xml; charset=utf-8\r\n" + length);
    if (mode == "notHttp") {
        peerkit::SendAll(s, body);
    } else if (mode == "dripHead" || mode == "noLengthDrip") {
        const bool dripBody = mode == "noLengthDrip";
        if (dripBody && !peerkit::SendAll(s, head)) return;
        for (char c : dripBody ? body : head) {
            if (!peerkit::SendAll(s, std::string(1, c))) return;
            Sleep(100);
        }
        if (!dripBody) peerkit::SendAll(s, body);
    } else {
        peerkit::SendAll(s, head + body);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    peerkit::Args args(argc, argv);
    g_script = args.Get("script");
    g_record = args.Get("record");
    return peerkit::Serve(0, args.Get("ready"), args.GetNumber("lifetime", 60000), Answer);
}
