// The tray program's transfers on top of the one exchange: a whole 200 reply into a file, a probe, a
// POST kept in memory.
#include "tray/HttpDownload.h"

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"
#include "tray/HttpDownloadEngine.h"

namespace tray {
namespace {

bool FreeSpaceBelow(const std::wstring& path, ULONGLONG needed)
{
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L"\\/");
    // The slash is kept so that a root stays a root: "C:\a.zip" gives "C:\", while "C:" alone
    // would mean the current folder of that drive. A bare "a.zip" gives ".".
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash + 1);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return false;  // unknown: the write itself will tell
    return available.QuadPart < needed;
}

// Takes one reply into a file. OnHead opens the file, so OnData and Finish may run only after it
// returned None; Close comes last. The options are held by reference and must outlive the sink.
class FileSink {
public:
    FileSink(const std::wstring& path, const DownloadOptions& options) : m_path(path), m_options(options) {}

    DownloadError OnHead(const detail::HttpReplyHead& head)
    {
        if (head.status != 200) return DownloadError::HttpStatus;
        if (!head.hasLength) return DownloadError::NotWhole;
        // The limit itself is allowed: with the default 16 MB, a length of 16777216 passes and
        // 16777217 is refused.
        if (head.length > m_options.maxBytes) return DownloadError::TooLarge;
        if (m_options.checkFreeSpace && FreeSpaceBelow(m_path, head.length)) return DownloadError::DiskFull;
        // CREATE_ALWAYS empties an existing file, so this comes after the checks on the head.
        // Other processes may read the file meanwhile, but not write or delete it.
        m_file.reset(CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!m_file) {
            m_systemError = GetLastError();
            return DownloadError::File;
        }
        return DownloadError::None;
    }

    DownloadError OnData(const char* data, DWORD size)
    {
        DWORD written = 0;
        if (WriteFile(m_file.get(), data, size, &written, nullptr) && written == size) return DownloadError::None;
        m_systemError = GetLastError();
        return m_systemError == ERROR_DISK_FULL || m_systemError == ERROR_HANDLE_DISK_FULL ? DownloadError::DiskFull
                                                                                           : DownloadError::File;
    }

    // Flushing before success is reported brings out write errors that the system's buffering had
    // held back.
    DownloadError Finish()
    {
        if (FlushFileBuffers(m_file.get())) return DownloadError::None;
        m_systemError = GetLastError();
        return DownloadError::File;
    }

    void Close() { m_file.reset(); }
    DWORD SystemError() const { return m_systemError; }

private:
    std::wstring m_path;
    const DownloadOptions& m_options;
    UniqueHandle m_file;
    DWORD m_systemError = 0;
};

}  // namespace

DownloadOutcome DownloadUrlToFileEx(const char* url, const char* path, const DownloadOptions& options)
{
    DownloadOutcome outcome;
    if (!url || !path || !*path) {
        outcome.error = DownloadError::BadAddress;
        return outcome;
    }
    std::wstring target = AnsiToWide(path);
    FileSink sink(target, options);
    detail::HttpCall call;
    call.url = url;
    // The callbacks hold the sink by reference, which is sound because PerformHttpCall runs them
    // on this thread and returns before the sink goes.
    call.onHead = [&sink](const detail::HttpReplyHead& head) { return sink.OnHead(head); };
    call.onData = [&sink](const char* data, DWORD size) { return sink.OnData(data, size); };
    outcome = detail::PerformHttpCall(call, options);
    // An ok outcome means OnHead accepted the reply, so the file is open here.
    if (outcome.ok()) outcome.error = sink.Finish();
    // The engine passes on a callback's error without a system code, so the sink's code is filled
    // in here; a code the engine set itself is kept.
    if (!outcome.ok() && sink.SystemError() && !outcome.systemError) outcome.systemError = sink.SystemError();
    // The handle was opened without delete sharing, so it must be closed before DeleteFileW can
    // remove the file.
    sink.Close();
    // This also removes a file that stood at the path before the call, even when the transfer
    // failed before OnHead opened it.
    if (!outcome.ok()) DeleteFileW(target.c_str());
    return outcome;
}

DownloadError DownloadUrlToFile(const char* url, const char* path, const DownloadOptions& options)
{
    return DownloadUrlToFileEx(url, path, options).error;
}

DownloadOutcome ProbeUrl(const char* url, const DownloadOptions& options)
{
    detail::HttpCall call;
    // A null address becomes an empty one, which the engine refuses as BadAddress. With no
    // callbacks set, the exchange ends after the head, and any status counts as success.
    call.url = url ? url : "";
    call.followRedirects = false;
    return detail::PerformHttpCall(call, options);
}

DownloadOutcome PostForReply(const char* url, const std::string& headers, const std::string& body,
                             const DownloadOptions& options, std::string& reply)
{
    // Cleared first so no earlier text remains; after a failure midway it holds the part that had
    // arrived.
    reply.clear();
    detail::HttpCall call;
    call.verb = "POST";
    call.url = url ? url : "";
    call.headers = headers;
    call.body = &body;
    call.followRedirects = false;  // a POST is never replayed to another address
    // A service may end an HTTP/1.x reply by closing instead of giving its length: such a body is read
    // to the close, within the size bound and the deadline, and the reader judges whether it is whole.
    call.onHead = [&options](const detail::HttpReplyHead& head) {
        if (head.hasLength) return head.length > options.maxBytes ? DownloadError::TooLarge : DownloadError::None;
        // A Content-Length that does not parse, such as "abc", leaves hasLength false but
        // lengthGiven true, so the reply is refused rather than read to the close.
        const bool endsByClose = !head.lengthGiven && !head.transferCoded && head.hasHeaderLines;
        return endsByClose ? DownloadError::None : DownloadError::NotWhole;
    };
    // The engine checks the running total against maxBytes before each call, so the reply cannot
    // outgrow the limit even without an announced length.
    call.onData = [&reply](const char* data, DWORD size) {
        reply.append(data, size);
        return DownloadError::None;
    };
    return detail::PerformHttpCall(call, options);
}

// The texts are string literals, so the caller frees nothing; a value outside the enumeration
// gives "unknown".
const char* DownloadErrorName(DownloadError error)
{
    switch (error) {
        case DownloadError::None:
            return "none";
        case DownloadError::BadAddress:
            return "not an http(s) address";
        case DownloadError::Connect:
            return "no connection";
        case DownloadError::HttpStatus:
            return "HTTP status other than 200";
        case DownloadError::Read:
            return "transfer broke off";
        case DownloadError::Truncated:
            return "shorter than announced";
        case DownloadError::TooLarge:
            return "larger than allowed";
        case DownloadError::File:
            return "file not written";
        case DownloadError::Deadline:
            return "deadline passed";
        case DownloadError::Redirect:
            return "redirect refused";
        case DownloadError::NotWhole:
            return "reply not whole";
        case DownloadError::DiskFull:
            return "disk full";
        case DownloadError::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace tray
