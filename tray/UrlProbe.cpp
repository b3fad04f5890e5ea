// One bounded GET whose reply is read and dropped, on the asynchronous exchange: the stop ends every wait
// for the server, not only the read of the body.
#include "tray/UrlProbe.h"

#include "tray/HttpDownloadEngine.h"

LPARAM GetAndDrop(const CString& url, DWORD timeoutMs, HANDLE stop, DWORD& error, bool* noSession)
{
    tray::detail::HttpCall call;
    call.url = url.GetString();
    call.followRedirects = false;
    call.onData = [](const char*, DWORD) { return tray::DownloadError::None; };
    tray::DownloadOptions options;
    options.timeoutMs = timeoutMs;
    options.cancelEvent = stop;
    const tray::DownloadOutcome outcome = tray::detail::PerformHttpCall(call, options);
    if (noSession) *noSession = outcome.noSession;
    if (outcome.httpStatus == 0) {
        error = outcome.systemError;
        return kNoReply;
    }
    return static_cast<LPARAM>(outcome.httpStatus);
}
