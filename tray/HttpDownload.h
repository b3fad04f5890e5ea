// HTTP(S) transfers of the tray program: a GET into a file, a reachability probe and a POST whose reply
// is kept in memory. Every transfer has an overall deadline, follows a bounded number of redirects to
// http(s) addresses only, bypasses the internet cache, and accepts only a whole HTTP/1.x reply.
#pragma once

#include <windows.h>

#include <string>

namespace tray {

enum class DownloadError {
    None = 0,
    BadAddress,  // not an http: or https: address
    Connect,     // no session, no connection or no answer in time
    HttpStatus,  // an answer other than 200
    Read,        // the transfer broke off
    Truncated,   // fewer bytes than the announced length
    TooLarge,    // more than the caller's limit
    File,        // the target file could not be written
    Deadline,    // the whole transfer did not end within its deadline
    Redirect,    // too many redirects, or one to an address that is not http(s)
    NotWhole,    // no HTTP/1.x reply whose end the call's rule can tell from a break
    DiskFull,    // the announced length does not fit, or the disk filled up while writing
    Cancelled,   // the caller's cancel event was set
};

struct DownloadOptions {
    // Bound on connecting, sending and each wait for data; also the overall deadline when deadlineMs is 0.
    DWORD timeoutMs = 30000;
    // The whole transfer, redirects included, ends within this many milliseconds (0: timeoutMs).
    DWORD deadlineMs = 0;
    ULONGLONG maxBytes = 16ull << 20;
    int maxRedirects = 5;
    // Set by another thread to end the transfer at its next step.
    HANDLE cancelEvent = nullptr;
    // Refuse a body whose announced length exceeds the free space of the target's folder.
    bool checkFreeSpace = false;
    // The user agent of the session; none by default.
    const char* agent = nullptr;
};

struct DownloadOutcome {
    DownloadError error = DownloadError::None;
    DWORD systemError = 0;   // the WinINet or file error behind a failure, 0 when none
    DWORD httpStatus = 0;    // status of the last reply, 0 when none arrived
    bool noSession = false;  // no Internet session could be opened (systemError says why)
    std::string finalUrl;    // the address that answered, after redirects
    bool ok() const { return error == DownloadError::None; }
};

// On any error the target file does not exist afterwards.
DownloadError DownloadUrlToFile(const char* url, const char* path, const DownloadOptions& options = {});
DownloadOutcome DownloadUrlToFileEx(const char* url, const char* path, const DownloadOptions& options = {});

// Whether a server answers the address with an HTTP/1.x reply of any status (redirects not followed).
DownloadOutcome ProbeUrl(const char* url, const DownloadOptions& options = {});

// POSTs the body with the extra header lines ("Name: value\r\n" each) and keeps the reply body of any
// status: an HTTP/1.x reply with its Content-Length, or one without a length (nor an unreadable one,
// nor a transfer coding) whose body ends at the server's close.
DownloadOutcome PostForReply(const char* url, const std::string& headers, const std::string& body,
                             const DownloadOptions& options, std::string& reply);

const char* DownloadErrorName(DownloadError error);

}  // namespace tray
