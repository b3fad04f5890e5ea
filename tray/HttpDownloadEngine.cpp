// WinINet exchange with an overall deadline: the session is asynchronous, so every call that waits for
// the server is waited for here, bounded by the step, the deadline and the cancel; the body is taken
// in pieces that are already there, so a server that drips bytes cannot stretch the transfer.
#include "tray/HttpDownloadEngine.h"

#include "platform/win/UniqueHandle.h"

#include <wininet.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace tray::detail {
namespace {

// What WinINet's own thread writes into for a call that went pending: the exchange holds one reference
// and every handle that carries it as context another, dropped when that handle's closing is reported.
// An exchange that gives up on a call (Wine's, checked, runs on to its time-out even once its handles
// are closed) returns at once, and the call's late completion still finds its buffers.
struct AsyncState {
    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<long> refs{1};
    DWORD error = ERROR_SUCCESS;
    DWORD_PTR result = 0;
    std::string body;
    std::vector<char> buffer = std::vector<char>(16384);
    DWORD got = 0;
    DWORD available = 0;

    void AddRef() { ++refs; }
    void Release()
    {
        if (--refs == 0) delete this;
    }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD)
{
    auto* state = reinterpret_cast<AsyncState*>(context);
    if (!state) return;
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && info) {
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
        state->result = result->dwResult;
        state->error = result->dwError;
        SetEvent(state->done.get());
    } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
        state->Release();
    }
}

// The exchange's three handles, closed once; after an abort the exchange only forgets them.
class Handles {
public:
    ~Handles()
    {
        Close(request);
        Close(connection);
        Close(session);
    }
    void Close(HINTERNET& h)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (h && !m_abandoned) InternetCloseHandle(h);
        h = nullptr;
    }
    void Abort()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_abandoned) return;
        for (HINTERNET h : {request, connection, session})
            if (h) InternetCloseHandle(h);
        m_abandoned = true;
    }
    // Keeps a new handle unless the exchange was aborted meanwhile.
    bool Keep(HINTERNET& slot, HINTERNET h)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_abandoned) {
            if (h) InternetCloseHandle(h);
            return false;
        }
        slot = h;
        return h != nullptr;
    }

    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

private:
    std::mutex m_lock;
    bool m_abandoned = false;
};

struct HttpTarget {
    bool secure = false;
    std::string host;
    INTERNET_PORT port = 0;
    std::string object;
};

bool CrackHttpUrl(const std::string& url, HttpTarget& out)
{
    if (url.empty()) return false;
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;  // point into url
    if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return false;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.object = std::string(parts.lpszUrlPath ? parts.lpszUrlPath : "", parts.dwUrlPathLength) +
                 std::string(parts.lpszExtraInfo ? parts.lpszExtraInfo : "", parts.dwExtraInfoLength);
    if (out.object.empty()) out.object = "/";
    return true;
}

class Deadline {
public:
    Deadline(const DownloadOptions& options)
        : m_end(GetTickCount64() + (options.deadlineMs ? options.deadlineMs : options.timeoutMs)),
          m_stepMs(options.timeoutMs),
          m_cancel(options.cancelEvent)
    {
    }
    DownloadError Check() const
    {
        if (m_cancel && WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0) return DownloadError::Cancelled;
        return GetTickCount64() >= m_end ? DownloadError::Deadline : DownloadError::None;
    }
    DWORD StepMs() const
    {
        ULONGLONG now = GetTickCount64();
        ULONGLONG left = now < m_end ? m_end - now : 1;
        return static_cast<DWORD>(left < m_stepMs ? left : m_stepMs);
    }
    // A failed wait is the deadline's doing when no time is left.
    DownloadError Classify(DownloadError otherwise) const
    {
        DownloadError now = Check();
        return now != DownloadError::None ? now : otherwise;
    }

private:
    ULONGLONG m_end;
    DWORD m_stepMs;
    HANDLE m_cancel;
};

void SetTimeouts(HINTERNET handle, DWORD ms)
{
    const DWORD options[] = {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                             INTERNET_OPTION_RECEIVE_TIMEOUT};
    for (DWORD option : options) InternetSetOptionA(handle, option, &ms, sizeof(ms));
}

bool QueryText(HINTERNET request, DWORD what, std::string& text)
{
    char buf[2048];
    DWORD size = sizeof(buf);
    if (!HttpQueryInfoA(request, what, buf, &size, nullptr)) return false;
    text.assign(buf, size);
    return true;
}

bool ParseLength(const std::string& text, ULONGLONG& value)
{
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<ULONGLONG>(c - '0');
    }
    return true;
}

bool IsRedirect(DWORD status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Wine reads a reply without a status line as HTTP/0.9 and reports it as 1.0, so the version alone
// does not tell a whole reply: the caller's rules (a Content-Length, or a head with header lines) do.
bool IsHttp1(HINTERNET request)
{
    std::string version;
    return QueryText(request, HTTP_QUERY_VERSION, version) && version.size() >= 7 &&
           _strnicmp(version.c_str(), "HTTP/1.", 7) == 0;
}

// Present in any form, however long: only "not found" tells it is absent.
bool HasHeader(HINTERNET request, DWORD what)
{
    DWORD size = 0;
    return HttpQueryInfoA(request, what, nullptr, &size, nullptr) || GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND;
}

// Whether a header line follows the status line. Wine writes the head it reports for bytes without a
// status line as "HTTP/1.0 200 OK" alone.
bool HasHeaderLines(HINTERNET request)
{
    DWORD size = 0;
    HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    if (size == 0) return false;
    std::vector<char> raw(size + 16);
    size = static_cast<DWORD>(raw.size());
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr)) return false;
    const std::string head(raw.data(), size < raw.size() ? size : raw.size());
    const size_t statusEnd = head.find("\r\n");
    return statusEnd != std::string::npos && head.size() > statusEnd + 2 && head.compare(statusEnd + 2, 2, "\r\n") != 0;
}

class Exchange {
public:
    Exchange(const HttpCall& call, const DownloadOptions& options, DownloadOutcome& outcome)
        : m_call(call), m_options(options), m_deadline(options), m_outcome(outcome)
    {
    }

    ~Exchange()
    {
        m_handles.Abort();
        m_state->Release();
    }

    void Run()
    {
        std::string url = m_call.url;
        for (int hop = 0;; ++hop) {
            HttpTarget target;
            if (!CrackHttpUrl(url, target)) {
                Fail(hop == 0 ? DownloadError::BadAddress : DownloadError::Redirect);
                return;
            }
            m_outcome.finalUrl = url;
            if (!Send(target)) return;
            if (!m_call.followRedirects || !IsRedirect(m_outcome.httpStatus)) break;
            if (hop >= m_options.maxRedirects) {
                Fail(DownloadError::Redirect);
                return;
            }
            if (!NextLocation(url)) return;
        }
        Receive();
    }

private:
    void Fail(DownloadError error, DWORD systemError = 0)
    {
        m_outcome.error = error;
        if (systemError) m_outcome.systemError = systemError;
    }

    // Cancel and deadline are looked at before every step that may wait.
    bool Step()
    {
        DownloadError now = m_deadline.Check();
        if (now != DownloadError::None) {
            Fail(now);
            return false;
        }
        return true;
    }

    bool Send(const HttpTarget& target)
    {
        if (!Step()) return false;
        m_handles.Close(m_handles.request);
        m_handles.Close(m_handles.connection);
        DWORD step = m_deadline.StepMs();
        if (!m_handles.session) {
            if (!m_handles.Keep(m_handles.session, InternetOpenA(m_options.agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                                                 nullptr, INTERNET_FLAG_ASYNC))) {
                m_outcome.noSession = true;
                Fail(m_deadline.Classify(DownloadError::Connect), GetLastError());
                return false;
            }
            InternetSetStatusCallbackA(m_handles.session, OnStatus);
        }
        SetTimeouts(m_handles.session, step);
        const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(m_state);
        m_state->AddRef();  // the connection's, until its closing is reported
        HINTERNET connection = InternetConnectA(m_handles.session, target.host.c_str(), target.port, nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, context);
        if (!Kept(m_handles.connection, connection)) return false;
        // Wine's WinINet does not pass the session's bounds on: each handle gets its own, before the
        // request goes out, or a silent server holds the transfer.
        SetTimeouts(m_handles.connection, step);
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                      (target.secure ? INTERNET_FLAG_SECURE : 0);
        // HTTP/1.0 asks for a body delimited by its length: a chunked body's end is not visible
        // through WinINet, which reports a cut one as complete.
        m_state->AddRef();  // the request's
        HINTERNET request = HttpOpenRequestA(m_handles.connection, m_call.verb, target.object.c_str(), "HTTP/1.0",
                                             nullptr, nullptr, flags, context);
        if (!Kept(m_handles.request, request)) return false;
        SetTimeouts(m_handles.request, step);
        // The body must outlive a call this exchange may give up on.
        m_state->body = m_call.body ? *m_call.body : std::string();
        ResetEvent(m_state->done.get());
        BOOL sent =
            HttpSendRequestA(m_handles.request, m_call.headers.empty() ? nullptr : m_call.headers.c_str(),
                             static_cast<DWORD>(m_call.headers.size()), m_call.body ? m_state->body.data() : nullptr,
                             static_cast<DWORD>(m_state->body.size()));
        DWORD error = ERROR_SUCCESS;
        if (!Await(sent, error)) {
            Fail(m_deadline.Classify(DownloadError::Connect), error);
            return false;
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!HttpQueryInfoA(m_handles.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                            nullptr) ||
            !IsHttp1(m_handles.request)) {
            Fail(DownloadError::NotWhole);
            return false;
        }
        m_outcome.httpStatus = status;
        // A head that took longer than the whole transfer may take is not taken.
        return Step();
    }

    bool NextLocation(std::string& url)
    {
        std::string location;
        if (!QueryText(m_handles.request, HTTP_QUERY_LOCATION, location) || location.empty()) {
            Fail(DownloadError::Redirect);
            return false;
        }
        std::vector<char> combined(INTERNET_MAX_URL_LENGTH + 1);
        DWORD size = static_cast<DWORD>(combined.size());
        if (!InternetCombineUrlA(url.c_str(), location.c_str(), combined.data(), &size, ICU_NO_ENCODE)) {
            Fail(DownloadError::Redirect, GetLastError());
            return false;
        }
        url.assign(combined.data(), size);
        return true;
    }

    void Receive()
    {
        HttpReplyHead head;
        head.status = m_outcome.httpStatus;
        std::string length;
        head.hasLength =
            QueryText(m_handles.request, HTTP_QUERY_CONTENT_LENGTH, length) && ParseLength(length, head.length);
        head.lengthGiven = HasHeader(m_handles.request, HTTP_QUERY_CONTENT_LENGTH);
        head.transferCoded = HasHeader(m_handles.request, HTTP_QUERY_TRANSFER_ENCODING);
        head.hasHeaderLines = HasHeaderLines(m_handles.request);
        if (m_call.onHead) {
            DownloadError error = m_call.onHead(head);
            if (error != DownloadError::None) {
                Fail(error);
                return;
            }
        }
        if (!m_call.onData) return;
        if (head.hasLength && head.length > m_options.maxBytes) {
            Fail(DownloadError::TooLarge);
            return;
        }
        ULONGLONG total = 0;
        if (!Pump(total)) return;
        if (head.hasLength && total != head.length) Fail(DownloadError::Truncated);
    }

    // A handle made with the state as its context: without a handle no closing will be reported, so
    // its reference goes here.
    bool Kept(HINTERNET& slot, HINTERNET h)
    {
        DWORD error = GetLastError();
        if (!h) m_state->Release();
        if (m_handles.Keep(slot, h)) return true;
        Fail(m_deadline.Classify(DownloadError::Connect), h ? ERROR_INTERNET_OPERATION_CANCELLED : error);
        return false;
    }

    // A call of the asynchronous session: done at once, or pending until its completion, which is
    // waited for no longer than the step, the deadline or the cancel allow (then the handles go).
    bool Await(BOOL done, DWORD& error)
    {
        if (done) return true;
        error = GetLastError();
        if (error != ERROR_IO_PENDING) return false;
        HANDLE waits[] = {m_state->done.get(), m_options.cancelEvent};
        DWORD r = WaitForMultipleObjects(m_options.cancelEvent ? 2 : 1, waits, FALSE, m_deadline.StepMs());
        if (r != WAIT_OBJECT_0) {
            m_handles.Abort();
            error = r == WAIT_TIMEOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_OPERATION_CANCELLED;
            return false;
        }
        // Every call waited for here returns a BOOL: its result tells; the error field holds the
        // failure's code, or (Wine's, seen) the byte count of a data-available query.
        if (m_state->result) return true;
        error = m_state->error ? m_state->error : ERROR_INTERNET_INTERNAL_ERROR;
        return false;
    }

    bool Pump(ULONGLONG& total)
    {
        std::vector<char>& buf = m_state->buffer;
        for (;;) {
            if (!Step()) return false;
            DWORD error = ERROR_SUCCESS;
            m_state->available = 0;
            ResetEvent(m_state->done.get());
            BOOL done = InternetQueryDataAvailable(m_handles.request, &m_state->available, 0, 0);
            if (!Await(done, error)) {
                Fail(m_deadline.Classify(DownloadError::Read), error);
                return false;
            }
            // Completed later, the count is in the completion (the error field) or in our variable.
            DWORD available = !done && m_state->error ? m_state->error : m_state->available;
            if (available == 0) return true;
            DWORD want = available < buf.size() ? available : static_cast<DWORD>(buf.size());
            m_state->got = 0;
            ResetEvent(m_state->done.get());
            if (!Await(InternetReadFile(m_handles.request, buf.data(), want, &m_state->got), error)) {
                Fail(m_deadline.Classify(DownloadError::Read), error);
                return false;
            }
            DWORD got = m_state->got;
            if (got == 0) return true;
            total += got;
            if (total > m_options.maxBytes) {
                Fail(DownloadError::TooLarge);
                return false;
            }
            DownloadError taken = m_call.onData(buf.data(), got);
            if (taken != DownloadError::None) {
                Fail(taken);
                return false;
            }
        }
    }

    const HttpCall& m_call;
    const DownloadOptions& m_options;
    Deadline m_deadline;
    DownloadOutcome& m_outcome;
    AsyncState* m_state = new AsyncState;

public:
    Handles m_handles;
};

}  // namespace

bool IsHttpAddress(const char* url)
{
    HttpTarget target;
    return url && CrackHttpUrl(url, target);
}

DownloadOutcome PerformHttpCall(const HttpCall& call, const DownloadOptions& options)
{
    DownloadOutcome outcome;
    HttpTarget first;
    if (!CrackHttpUrl(call.url, first)) {
        outcome.error = DownloadError::BadAddress;
        return outcome;
    }
    DeleteUrlCacheEntryA(call.url.c_str());  // a stale copy must not answer for the server
    Exchange exchange(call, options, outcome);
    exchange.Run();
    if (!outcome.ok() && options.cancelEvent && WaitForSingleObject(options.cancelEvent, 0) == WAIT_OBJECT_0)
        outcome.error = DownloadError::Cancelled;
    return outcome;
}

}  // namespace tray::detail
