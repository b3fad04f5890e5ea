// One bounded GET whose reply is read and dropped.
#include "tray/UrlProbe.h"

#include "tray/UniqueInternet.h"

LPARAM GetAndDrop(const CString& url, DWORD timeoutMs, HANDLE stop, DWORD& error, bool* noSession)
{
    UniqueInternet session(InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (noSession) *noSession = !session;
    if (!session) {
        error = GetLastError();
        return kNoReply;
    }
    for (DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        InternetSetOptionA(session.get(), option, &timeoutMs, sizeof(timeoutMs));
    UniqueInternet file(InternetOpenUrlA(session.get(), url, nullptr, 0,
                                         INTERNET_FLAG_TRANSFER_ASCII | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI,
                                         1));
    if (!file) {
        error = GetLastError();
        return kNoReply;
    }
    DWORD status = 0, size = sizeof(status);
    if (!HttpQueryInfoA(file.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        status = 0;
    if (status == HTTP_STATUS_OK) {
        ULONGLONG deadline = GetTickCount64() + timeoutMs;
        char buffer[4096];
        DWORD got = 0;
        while (InternetReadFile(file.get(), buffer, sizeof(buffer), &got) && got > 0 && GetTickCount64() < deadline &&
               (stop == nullptr || WaitForSingleObject(stop, 0) != WAIT_OBJECT_0)) {
        }
    }
    return static_cast<LPARAM>(status);
}
