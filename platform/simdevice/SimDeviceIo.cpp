// Simulated backend: device and hub handles, with the OVERLAPPED semantics of Windows kept here and
// the answers of a phone's own interfaces left to its endpoint.
#include "platform/simdevice/SimDeviceApi.h"

#include "platform/simdevice/SimHubIo.h"

#include <algorithm>
#include <cstring>

namespace platform::device::sim {

// One request on an interface handle, shared with the endpoint's completion callback, which may run
// late: once done, nothing of the caller's memory is touched again.
struct SimPendingIo {
    // Guards the fields that the submitting thread, the endpoint's callback and a cancelling
    // thread may touch together. It is taken with m_lock held in several places, so code holding
    // it must not take m_lock.
    std::mutex lock;
    bool done = false;
    bool isWrite = false;
    DWORD written = 0;
    // Stays ERROR_IO_PENDING until Finish stores the real result, so Outcome means something only
    // once done is set.
    DWORD error = ERROR_IO_PENDING;
    DWORD bytes = 0;
    LPOVERLAPPED ov = nullptr;
    BYTE* out = nullptr;
    DWORD capacity = 0;
    // Copied from hEvent at submission, so Finish signals the event the request started with even
    // if the caller changes the OVERLAPPED later.
    HANDLE userEvent = nullptr;
    // Private manual-reset event. Synchronous calls and GetOverlappedResult wait on this one, so
    // they work without a caller's event.
    UniqueHandle doneEvent;
    DWORD submitter = 0;          // the thread inside the endpoint's Submit, while it is there
    bool answeredInline = false;  // answered by Submit itself, on that thread
};

namespace {

// Status values for OVERLAPPED.Internal. HasOverlappedIoCompleted compares that field with the
// pending value, so it must be left there until completion.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;

// Ends a request exactly once. An endpoint's answer, a cancel, a timeout and a removed device all
// arrive here and may race; the first sets done and the others return without effect.
void Finish(SimPendingIo& p, DWORD error, const std::vector<BYTE>* data)
{
    std::lock_guard<std::mutex> g(p.lock);
    if (p.done) return;
    DWORD n = 0;
    // A successful write reports the size of its input, whatever the endpoint sent back. Otherwise
    // the count is cut to the caller's buffer: a 10-byte answer for a 4-byte buffer gives 4.
    if (error == ERROR_SUCCESS && p.isWrite)
        n = p.written;
    else if (data && p.out)
        n = std::min<DWORD>(static_cast<DWORD>(data->size()), p.capacity);
    // Copied under the lock, so a cancelling or timed-out thread that calls Finish waits until the
    // copy is over and its caller may then free the buffer.
    if (n && p.out && !p.isWrite) std::memcpy(p.out, data->data(), n);
    p.bytes = n;
    p.error = error;
    if (p.ov) {
        p.ov->InternalHigh = n;
        p.ov->Internal = error == ERROR_SUCCESS             ? 0
                         : error == ERROR_OPERATION_ABORTED ? kStatusCancelled
                                                            : kStatusUnsuccessful;
    }
    // Set before the events are signalled, so a thread they wake finds the request finished.
    p.done = true;
    SetEvent(p.doneEvent.get());
    if (p.userEvent) SetEvent(p.userEvent);
}

bool IsDone(SimPendingIo& p)
{
    std::lock_guard<std::mutex> g(p.lock);
    return p.done;
}

// Marks the thread that is inside Submit. Zero, which is no valid thread id, clears the mark.
void SetSubmitter(SimPendingIo& p, DWORD thread)
{
    std::lock_guard<std::mutex> g(p.lock);
    p.submitter = thread;
}

// Both flags are needed: the callback sets answeredInline first and done follows in Finish.
bool AnsweredInline(SimPendingIo& p)
{
    std::lock_guard<std::mutex> g(p.lock);
    return p.answeredInline && p.done;
}

// Turns a finished request into the return value of a Win32 call. The byte count is given on
// failure too, and the last error is changed only on failure.
BOOL Outcome(SimPendingIo& p, LPDWORD transferred)
{
    std::lock_guard<std::mutex> g(p.lock);
    if (transferred) *transferred = p.bytes;
    if (p.error == ERROR_SUCCESS) return TRUE;
    SetLastError(p.error);
    return FALSE;
}

// Recognises the shape of a device interface link, known to the tree or not: the "\\?\" prefix and
// a "#{" before the class GUID.
bool IsDevicePath(LPCSTR path)
{
    return path && std::strncmp(path, "\\\\?\\", 4) == 0 && std::strstr(path, "#{");
}

}  // namespace

// Gives the index of the interface that path names, or -1. The whole path is tried first, and pipe
// stays empty unless the path had to be split.
long SimDeviceApi::FindOpenable(LPCSTR path, std::string& pipe)
{
    pipe.clear();
    if (!path) return -1;
    long index = m_tree.FindInterface(path);
    if (index >= 0) return index;
    // "<link>\\<pipe>": a pipe of the interface, as some drivers expose their endpoints.
    const char* slash = std::strrchr(path, '\\');
    // The last backslash must lie behind "#{" and have text after it. In "\\?\x#{guid}\pipe0" it
    // does, and pipe becomes "pipe0"; in "\\?\x#{guid}" the last backslash belongs to the prefix,
    // so there is nothing to split.
    if (!slash || !std::strstr(path, "#{") || slash < std::strstr(path, "#{") || !slash[1]) return -1;
    index = m_tree.FindInterface(std::string(path, slash));
    if (index >= 0) pipe = slash + 1;
    return index;
}

HANDLE SimDeviceApi::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                                 DWORD flags, HANDLE templ)
{
    // Asked before the path is looked at, so a planned failure also hits opens that would have
    // gone to Windows.
    if (Fault("CreateFileA")) return INVALID_HANDLE_VALUE;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        std::string pipe;
        long index = FindOpenable(path, pipe);
        if (index >= 0 && m_tree.Interface(static_cast<size_t>(index)).present) {
            const SimInterface& itf = m_tree.Interface(static_cast<size_t>(index));
            SimFile file;
            // A node with a hub record counts as a hub before its role is considered. The kind
            // decides later whether HubIo or SubmitIo answers.
            file.kind = m_tree.Hub(itf.node)                                ? FileKind::Hub
                        : m_tree.Node(itf.node).role == SimRole::Controller ? FileKind::Controller
                                                                            : FileKind::Interface;
            file.node = itf.node;
            file.interfaceIndex = static_cast<size_t>(index);
            // Remembered so that SubmitIo can refuse this handle once the interface has moved on
            // to another generation.
            file.generation = itf.generation;
            file.overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
            file.endpoint = itf.endpoint;
            file.pipe = pipe;
            HANDLE token = NewToken();
            if (!token) return INVALID_HANDLE_VALUE;
            // The token is the key by which the other calls tell a simulated handle from a real
            // one.
            m_files[token] = std::move(file);
            return token;
        }
        // An absent interface or an unknown device link ends here. Passing it on could open real
        // hardware of the machine.
        if (index >= 0 || IsDevicePath(path)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Paths that are not simulated devices (files, COM ports mapped by Wine) are real.
    return ::CreateFileA(path, access, share, sa, disposition, flags, templ);
}

// Answers hub and controller requests straight from the tree. The caller must hold m_lock, since
// file and m_tree are used without taking it here.
BOOL SimDeviceApi::HubIo(SimFile& file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                         LPDWORD returned, LPOVERLAPPED ov)
{
    DWORD n = 0;
    DWORD error = ERROR_SUCCESS;
    BOOL ok = file.kind == FileKind::Hub
                  ? AnswerHubIoctl(m_tree, file.node, code, in, inSize, out, outSize, n, error)
                  : AnswerControllerIoctl(m_tree, file.node, code, in, inSize, out, outSize, n, error);
    // Filled on failure as well, where the answering functions leave zero unless they got as far
    // as a reply.
    if (returned) *returned = n;
    // Hub requests complete at once; an OVERLAPPED, when given, is completed as well.
    if (ov) {
        ov->InternalHigh = n;
        // This is all that is kept of the outcome; GetOverlappedResult reads it back for requests
        // that have no SimPendingIo.
        ov->Internal = ok ? 0 : kStatusUnsuccessful;
        if (ov->hEvent) SetEvent(ov->hEvent);
    }
    // Set last, so that SetEvent above cannot replace the error the caller is to see.
    if (!ok) SetLastError(error);
    return ok;
}

// Sends one request to the endpoint in three steps: check and register it under m_lock, call
// Submit without the lock, then return at once for an overlapped handle or wait for a synchronous
// one.
BOOL SimDeviceApi::SubmitIo(HANDLE h, SimRequest request, void* out, DWORD capacity, LPDWORD transferred,
                            LPOVERLAPPED ov)
{
    auto p = std::make_shared<SimPendingIo>();
    std::shared_ptr<ISimInterfaceEndpoint> endpoint;
    bool overlapped = false;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        auto found = m_files.find(h);
        if (found == m_files.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        SimFile& file = found->second;
        const SimInterface& itf = m_tree.Interface(file.interfaceIndex);
        if (!itf.present || itf.generation != file.generation || !file.endpoint) {
            // A handle that still has its endpoint, or whose interface is absent, reports a lost
            // device. A present interface with no endpoint behind the handle reports that the
            // function is not supported.
            SetLastError(file.endpoint || !itf.present ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        // An overlapped handle needs an OVERLAPPED to complete into. On a synchronous handle one
        // may be passed, but it is neither recorded nor written.
        if (file.overlapped && !ov) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        overlapped = file.overlapped;
        request.pipe = file.pipe;
        p->doneEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!p->doneEvent) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        p->out = static_cast<BYTE*>(out);
        p->capacity = capacity;
        p->isWrite = request.kind == SimRequest::Kind::Write;
        p->written = static_cast<DWORD>(request.input.size());
        // Prepared before Submit, because the answer may come during that call. Marking the
        // OVERLAPPED pending or resetting its event afterwards would wipe out a completion.
        if (overlapped) {
            p->ov = ov;
            p->userEvent = ov->hEvent;
            ov->Internal = kStatusPending;
            ov->InternalHigh = 0;
            if (ov->hEvent) ResetEvent(ov->hEvent);
            // Kept after completion so that GetOverlappedResult can still find the outcome. Using
            // the same OVERLAPPED again replaces the older entry.
            file.byOverlapped[ov] = p;
        }
        // Finished requests are dropped at each new submission, which keeps the list from growing
        // on a handle that is open for long.
        file.pending.erase(
            std::remove_if(file.pending.begin(), file.pending.end(), [](const auto& q) { return IsDone(*q); }),
            file.pending.end());
        // Listed before Submit runs, so CancelIo, CloseHandle and AbortInterfaceIo can end the
        // request from this point on.
        file.pending.push_back(p);
        // A reference of its own keeps the endpoint alive if the handle is closed while Submit or
        // the wait runs unlocked.
        endpoint = file.endpoint;
    }
    request.outputCapacity = capacity;
    // Only an answer given inside Submit completes the call at once. One from another thread is a
    // request the driver pended: the caller hears ERROR_IO_PENDING however soon it came, as on Windows.
    SetSubmitter(*p, GetCurrentThreadId());
    try {
        // The callback owns a share of the request, so an answer that comes after the caller has
        // returned or closed the handle still finds valid memory.
        endpoint->Submit(request, [p](DWORD error, std::vector<BYTE> output) {
            {
                std::lock_guard<std::mutex> g(p->lock);
                // Must be noted before Finish, so that the request is not seen as done without it.
                // An answer from another thread, or after the mark was cleared, leaves the flag
                // false.
                if (p->submitter == GetCurrentThreadId()) p->answeredInline = true;
            }
            Finish(*p, error, &output);
        });
    } catch (...) {
        SetSubmitter(*p, 0);
        // A request whose call threw never started: nothing may later complete into the caller's
        // OVERLAPPED, which its unwinding frees.
        std::lock_guard<CCriticalSection> g(m_lock);
        // Looked up afresh, since another thread may have closed the handle while Submit ran
        // without the lock.
        auto found = m_files.find(h);
        if (found != m_files.end()) {
            SimFile& file = found->second;
            if (overlapped) file.byOverlapped.erase(ov);
            file.pending.erase(std::remove(file.pending.begin(), file.pending.end(), p), file.pending.end());
        }
        throw;
    }
    SetSubmitter(*p, 0);
    if (overlapped) {
        if (AnsweredInline(*p)) return Outcome(*p, transferred);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // On timeout, Finish comes before Cancel: once done is set, a late answer can no longer write
    // to the caller's buffer. If the answer got in just before, Finish changes nothing and Outcome
    // returns that answer.
    if (WaitForSingleObject(p->doneEvent.get(), m_syncTimeoutMs) != WAIT_OBJECT_0) {
        Finish(*p, ERROR_SEM_TIMEOUT, nullptr);
        endpoint->Cancel();
    }
    return Outcome(*p, transferred);
}

BOOL SimDeviceApi::DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED ov)
{
    if (Fault("DeviceIoControl")) return FALSE;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        auto it = m_files.find(h);
        if (it == m_files.end()) return ::DeviceIoControl(h, code, in, inSize, out, outSize, returned, ov);
        // A controller's own driver takes the controller requests; what else it is sent goes to the
        // behaviour behind it, when it has one.
        const bool toEndpoint =
            it->second.kind == FileKind::Controller && it->second.endpoint && !IsControllerIoctl(code);
        // Hubs, and controllers for requests not meant for an endpoint, are answered with the lock
        // still held, because the answer is read from the tree.
        if (it->second.kind != FileKind::Interface && !toEndpoint)
            return HubIo(it->second, code, in, inSize, out, outSize, returned, ov);
    }
    // Interface requests run outside the lock: a synchronous one waits for its endpoint.
    SimRequest request;
    request.kind = SimRequest::Kind::Ioctl;
    request.code = code;
    // The input is copied, so the endpoint does not depend on the caller's buffer after an
    // overlapped call has returned.
    if (in && inSize) request.input.assign(static_cast<BYTE*>(in), static_cast<BYTE*>(in) + inSize);
    // Without an output buffer the capacity is zero, whatever size the caller named.
    return SubmitIo(h, std::move(request), out, out ? outSize : 0, returned, ov);
}

// Has three outcomes: true for an interface handle; false with simulated set for a hub or
// controller, last error filled in; false with simulated clear for a handle that belongs to
// Windows.
bool SimDeviceApi::IsInterfaceFile(HANDLE h, bool& simulated)
{
    std::lock_guard<CCriticalSection> g(m_lock);
    auto it = m_files.find(h);
    simulated = it != m_files.end();
    if (simulated && it->second.kind != FileKind::Interface) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    return simulated;
}

BOOL SimDeviceApi::ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov)
{
    if (Fault("ReadFile")) return FALSE;
    bool simulated = false;
    if (!IsInterfaceFile(h, simulated)) return simulated ? FALSE : ::ReadFile(h, buffer, toRead, read, ov);
    SimRequest request;
    request.kind = SimRequest::Kind::Read;
    return SubmitIo(h, std::move(request), buffer, buffer ? toRead : 0, read, ov);
}

BOOL SimDeviceApi::WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov)
{
    if (Fault("WriteFile")) return FALSE;
    bool simulated = false;
    if (!IsInterfaceFile(h, simulated)) return simulated ? FALSE : ::WriteFile(h, buffer, toWrite, written, ov);
    SimRequest request;
    request.kind = SimRequest::Kind::Write;
    if (buffer && toWrite)
        request.input.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + toWrite);
    // A write has no output buffer, so data the endpoint answers with is dropped and the count
    // comes from the input size.
    return SubmitIo(h, std::move(request), nullptr, 0, written, ov);
}

// Finds the request by its OVERLAPPED and waits for it without the lock. Hub requests are finished
// by then and take the short way.
BOOL SimDeviceApi::GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait)
{
    if (Fault("GetOverlappedResult")) return FALSE;
    std::shared_ptr<SimPendingIo> p;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        auto it = m_files.find(h);
        if (it == m_files.end()) return ::GetOverlappedResult(h, ov, transferred, wait);
        if (!ov || !transferred) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // HubIo makes no entry in byOverlapped, so its result is read from the OVERLAPPED. A
        // controller request that went to an endpoint does have an entry and follows the normal
        // path below.
        if (it->second.kind != FileKind::Interface && !it->second.byOverlapped.count(ov)) {
            *transferred = static_cast<DWORD>(ov->InternalHigh);
            if (ov->Internal == 0) return TRUE;
            // The OVERLAPPED holds only success or failure for these requests, so the exact error
            // is no longer known here.
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        auto found = it->second.byOverlapped.find(ov);
        if (found == it->second.byOverlapped.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        p = found->second;
    }
    if (!IsDone(*p)) {
        // Not waiting and waiting too long end alike. The request stays pending and may be asked
        // about again.
        if (!wait || WaitForSingleObject(p->doneEvent.get(), m_syncTimeoutMs) != WAIT_OBJECT_0) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
    }
    return Outcome(*p, transferred);
}

// Ends the file's open requests with error; the caller holds m_lock. Entries in byOverlapped
// remain, so GetOverlappedResult can still report the abort.
void SimDeviceApi::CancelFileIo(SimFile& file, DWORD error)
{
    for (auto& p : file.pending) Finish(*p, error, nullptr);
    file.pending.clear();
}

BOOL SimDeviceApi::CancelIo(HANDLE h)
{
    if (Fault("CancelIo")) return FALSE;
    std::shared_ptr<ISimInterfaceEndpoint> endpoint;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        auto it = m_files.find(h);
        if (it == m_files.end()) return ::CancelIo(h);
        SimFile& file = it->second;
        bool hadPending = false;
        // Must be worked out before CancelFileIo, which marks the requests done and empties the
        // list.
        for (auto& p : file.pending) hadPending = hadPending || !IsDone(*p);
        CancelFileIo(file, ERROR_OPERATION_ABORTED);
        // The endpoint drops what it holds only when no other handle on it still waits for an answer.
        bool othersWaiting = false;
        // Handles opened on the same interface share its endpoint, and Cancel on the endpoint
        // names no single request.
        for (auto& [other, f] : m_files)
            if (other != h && f.endpoint == file.endpoint)
                for (auto& p : f.pending) othersWaiting = othersWaiting || !IsDone(*p);
        if (hadPending && !othersWaiting) endpoint = file.endpoint;
    }
    // Called without m_lock, as Submit is, so that endpoint code does not run inside the backend's
    // lock.
    if (endpoint) endpoint->Cancel();
    return TRUE;
}

BOOL SimDeviceApi::CloseHandle(HANDLE h)
{
    std::shared_ptr<ISimInterfaceEndpoint> endpoint;
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        auto it = m_files.find(h);
        if (it == m_files.end()) {
            // Handles of device sets and notification registrations are not files and are refused
            // here instead of being passed to Windows.
            if (m_sets.count(h) || m_registrations.count(h)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            return ::CloseHandle(h);
        }
        bool hadPending = false;
        for (auto& p : it->second.pending) hadPending = hadPending || !IsDone(*p);
        CancelFileIo(it->second, ERROR_OPERATION_ABORTED);
        // Taken before the erase below, which destroys the file and its reference to the endpoint.
        if (hadPending) endpoint = it->second.endpoint;
        // The entry goes before the token is closed, and both under the lock. Windows may reuse a
        // closed handle's value, and a leftover entry would then capture a real handle.
        m_files.erase(it);
        ::CloseHandle(h);
    }
    if (endpoint) endpoint->Cancel();
    return TRUE;
}

// Cuts open handles off from endpoints that have gone away. The handles themselves stay in m_files
// until CloseHandle.
void SimDeviceApi::AbortInterfaceIo(const std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone)
{
    {
        std::lock_guard<CCriticalSection> g(m_lock);
        for (auto& [h, file] : m_files)
            if (file.endpoint && std::find(gone.begin(), gone.end(), file.endpoint) != gone.end()) {
                // Waiting callers learn that the device is gone, not that their request was
                // cancelled.
                CancelFileIo(file, ERROR_DEVICE_NOT_CONNECTED);
                // With no endpoint left, SubmitIo refuses further requests on this handle.
                file.endpoint.reset();
            }
    }
    for (const auto& endpoint : gone) endpoint->Cancel();
}

}  // namespace platform::device::sim
