// One HTTP(S) GET into a file, past the internet cache, accepted only when whole and answered 200.
#pragma once

#include <windows.h>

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
};

struct DownloadOptions {
    DWORD timeoutMs = 30000;
    ULONGLONG maxBytes = 16ull << 20;
};

// On any error the target file does not exist afterwards.
DownloadError DownloadUrlToFile(const char* url, const char* path, const DownloadOptions& options = {});

}  // namespace tray
