// WinINet download of one address to a file: reload, no cache write, status and length checked.
#include "tray/HttpDownload.h"

#include "platform/afx/AfxString.h"
#include "tray/UniqueInternet.h"

#include <wininet.h>

#include <cstring>
#include <string>
#include <vector>

namespace tray {
namespace {

bool StartsWithNoCase(const char* text, const char* prefix)
{
    size_t n = strlen(prefix);
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text, static_cast<int>(strnlen(text, n)), prefix,
                          static_cast<int>(n)) == CSTR_EQUAL;
}

void SetTimeouts(HINTERNET session, DWORD ms)
{
    const DWORD options[] = {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                             INTERNET_OPTION_RECEIVE_TIMEOUT};
    for (DWORD option : options)
        InternetSetOptionA(session, option, &ms, sizeof(ms));
}

bool QueryNumber(HINTERNET request, DWORD what, DWORD& value)
{
    DWORD size = sizeof(value);
    return HttpQueryInfoA(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr) != FALSE;
}

DownloadError CopyBody(HINTERNET request, HANDLE file, const DownloadOptions& options)
{
    DWORD announced = 0;
    bool haveLength = QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH, announced);
    if (haveLength && announced > options.maxBytes)
        return DownloadError::TooLarge;
    std::vector<char> buf(16384);
    ULONGLONG total = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request, buf.data(), static_cast<DWORD>(buf.size()), &got))
            return DownloadError::Read;
        if (got == 0)
            break;
        total += got;
        if (total > options.maxBytes)
            return DownloadError::TooLarge;
        DWORD written = 0;
        if (!WriteFile(file, buf.data(), got, &written, nullptr) || written != got)
            return DownloadError::File;
    }
    if (haveLength && total != announced)
        return DownloadError::Truncated;
    return FlushFileBuffers(file) ? DownloadError::None : DownloadError::File;
}

DownloadError Fetch(const char* url, const std::wstring& path, const DownloadOptions& options)
{
    bool secure = StartsWithNoCase(url, "https://");
    if (!secure && !StartsWithNoCase(url, "http://"))
        return DownloadError::BadAddress;
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;  // point into url
    if (!InternetCrackUrlA(url, 0, 0, &parts) || !parts.lpszHostName || parts.dwHostNameLength == 0)
        return DownloadError::BadAddress;
    std::string host(parts.lpszHostName, parts.dwHostNameLength);
    std::string object = std::string(parts.lpszUrlPath ? parts.lpszUrlPath : "", parts.dwUrlPathLength) +
                         std::string(parts.lpszExtraInfo ? parts.lpszExtraInfo : "", parts.dwExtraInfoLength);
    if (object.empty())
        object = "/";
    DeleteUrlCacheEntryA(url);  // a stale copy must not answer for the server
    UniqueInternet session(InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session)
        return DownloadError::Connect;
    SetTimeouts(session.get(), options.timeoutMs);
    UniqueInternet connection(InternetConnectA(session.get(), host.c_str(), parts.nPort, nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection)
        return DownloadError::Connect;
    // Wine's WinINet does not pass the session's send and receive bounds on: each handle gets its own,
    // before the request goes out, or a silent server holds the download forever.
    SetTimeouts(connection.get(), options.timeoutMs);
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | (secure ? INTERNET_FLAG_SECURE : 0);
    UniqueInternet request(
        HttpOpenRequestA(connection.get(), "GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0));
    if (!request)
        return DownloadError::Connect;
    SetTimeouts(request.get(), options.timeoutMs);
    if (!HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0))
        return DownloadError::Connect;
    DWORD status = 0;
    if (!QueryNumber(request.get(), HTTP_QUERY_STATUS_CODE, status) || status != HTTP_STATUS_OK)
        return DownloadError::HttpStatus;
    UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return DownloadError::File;
    return CopyBody(request.get(), file.get(), options);
}

}  // namespace

DownloadError DownloadUrlToFile(const char* url, const char* path, const DownloadOptions& options)
{
    if (!url || !path)
        return DownloadError::BadAddress;
    std::wstring target = AnsiToWide(path);
    DownloadError result = Fetch(url, target, options);
    if (result != DownloadError::None)
        DeleteFileW(target.c_str());
    return result;
}

}  // namespace tray
