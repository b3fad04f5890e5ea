// The one HTTP exchange behind the tray program's transfers: WinINet handles bounded by an overall
// deadline, redirects followed by hand, the reply head checked before its body is taken.
#pragma once

#include "tray/HttpDownload.h"

#include <functional>
#include <string>

namespace tray::detail {

struct HttpReplyHead {
    DWORD status = 0;
    bool hasLength = false;  // a Content-Length that is a plain decimal number
    ULONGLONG length = 0;
    bool lengthGiven = false;     // a Content-Length of any form, readable or not
    bool transferCoded = false;   // a Transfer-Encoding (chunked): WinINet hides where such a body ends
    bool hasHeaderLines = false;  // a header line after the status line; bytes without a status line have none
};

struct HttpCall {
    const char* verb = "GET";
    std::string url;
    std::string headers;  // extra request header lines, each ending in "\r\n"
    const std::string* body = nullptr;
    bool followRedirects = true;
    // Called once the final reply's head is in; an error ends the call before the body.
    std::function<DownloadError(const HttpReplyHead&)> onHead;
    // Takes the body piece by piece; without it the body is not read.
    std::function<DownloadError(const char* data, DWORD size)> onData;
};

DownloadOutcome PerformHttpCall(const HttpCall& call, const DownloadOptions& options);

// http: or https: with a host name; false for any other address.
bool IsHttpAddress(const char* url);

}  // namespace tray::detail
