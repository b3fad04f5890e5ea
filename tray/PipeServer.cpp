// The pipe server: a private first instance, clients served side by side on one thread, bounded
// messages and bounded silence.
#include "tray/PipeServer.h"

#include "platform/win/UniqueHandle.h"

#include <sddl.h>

#include <cstring>
#include <vector>

namespace tray {
namespace {

// LocalSystem (the launcher service) and the user this program runs for; nobody else.
UniqueSecurityDescriptor ServiceAndUserOnly()
{
    UniqueSecurityDescriptor none;
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return none;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size ? size : 1);
    LPSTR sid = nullptr;
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return none;
    CString sddl = CString::FormatS("D:P(A;;GA;;;SY)(A;;GA;;;%s)", sid);
    LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr)) return none;
    return UniqueSecurityDescriptor(sd);
}

enum class Wait { Done, Failed, Stopped, TimedOut };

// Completes an overlapped call that was started: its result, or Stopped (the call cancelled) when the
// stop event comes first.
Wait Complete(HANDLE pipe, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD& transferred, DWORD timeoutMs = INFINITE)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) return Wait::Failed;
    HANDLE waits[] = {ov.hEvent, stop};
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (r != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &ov, &transferred, TRUE);
        return r == WAIT_OBJECT_0 + 1 ? Wait::Stopped : Wait::TimedOut;
    }
    return GetOverlappedResult(pipe, &ov, &transferred, FALSE) ? Wait::Done : Wait::Failed;
}

struct Overlapped {
    Overlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ov.hEvent = event.get(); }
    OVERLAPPED& Fresh()
    {
        HANDLE h = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = h;
        ResetEvent(h);
        return ov;
    }
    UniqueHandle event;
    OVERLAPPED ov{};
};

}  // namespace

struct CPipeServer::Instance {
    Instance(HANDLE h) : pipe(h), event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Instance()
    {
        // The system writes into buffer and ov until the call is over.
        if (pending) {
            CancelIoEx(pipe.get(), &ov);
            DWORD ignored = 0;
            GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
        }
    }
    OVERLAPPED& Fresh()
    {
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        return ov;
    }
    bool Signalled() const { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }

    UniqueHandle pipe;
    UniqueHandle event;
    OVERLAPPED ov{};
    bool pending = false;
    bool draining = false;  // the rest of a message longer than the buffer is read and dropped
    ULONGLONG deadline = 0;
    DWORD length = 0;
    char buffer[kMessageBytes + 1];
    char rest[256];
};

bool IsDisconnectRequest(const char* bytes, DWORD length)
{
    DWORD n = static_cast<DWORD>(strnlen(bytes, length));
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, bytes, static_cast<int>(n), "DISCONNECT", -1) ==
           CSTR_EQUAL;
}

CPipeServer::CPipeServer(CAppLog* log, std::function<void()> onDisconnect, PipeServerOptions options)
    : m_pLog(log), m_onDisconnect(std::move(onDisconnect)), m_options(std::move(options))
{
}

CPipeServer::~CPipeServer()
{
    Stop();
}

bool CPipeServer::Start()
{
    return m_thread.Start([this](HANDLE stop) {
        DWORD code = Run(stop);
        m_clients.clear();
        m_listening.reset();
        return code;
    });
}

void CPipeServer::Stop()
{
    m_thread.RequestStop();
    m_thread.Join(platform::WorkerThread::kJoinOnDestroyMs);
}

bool CPipeServer::Listen(bool first, DWORD& lastLoggedError, DWORD& pauseMs)
{
    UniqueSecurityDescriptor sd = ServiceAndUserOnly();
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    // While none of ours exists, the first instance only: a process that took the name before us
    // cannot pose as this program. Later instances are made while one of ours still holds the name.
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe = CreateNamedPipeA(m_options.name, openMode,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, kMessageBytes, kMessageBytes, 0, sd ? &sa : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Logged when the cause changes, not at every try.
        if (error != lastLoggedError) {
            LogAlways(m_pLog, LOG_PLAIN, "CreateNamedPipe failed, GLE=%d.\n", static_cast<int>(error));
            lastLoggedError = error;
        }
        m_retryAt = GetTickCount64() + pauseMs;
        pauseMs = pauseMs * 2 < m_options.maxRetryMs ? pauseMs * 2 : m_options.maxRetryMs;
        return false;
    }
    lastLoggedError = ERROR_SUCCESS;
    pauseMs = m_options.firstRetryMs;
    Log(m_pLog, LOG_PLAIN, "CreateNamedPipe sucessfully");
    Log(m_pLog, LOG_PLAIN, "nPipe Server: Awaiting initial client connection on");
    Log(m_pLog, LOG_PLAIN, "Block on the ConnectNamedPipe");
    auto listening = std::make_unique<Instance>(pipe);
    if (!WaitForConnection(*listening)) {
        m_retryAt = GetTickCount64() + pauseMs;
        return false;
    }
    m_listening = std::move(listening);
    return true;
}

bool CPipeServer::WaitForConnection(Instance& instance)
{
    for (int tries = 0;; ++tries) {
        BOOL connected = ConnectNamedPipe(instance.pipe.get(), &instance.Fresh());
        DWORD error = GetLastError();
        if (connected || error == ERROR_IO_PENDING) {
            instance.pending = true;
            return true;
        }
        if (error == ERROR_PIPE_CONNECTED) {
            SetEvent(instance.event.get());  // the client came between creation and the wait
            return true;
        }
        // A client that came and went before the wait leaves the instance to be disconnected; the
        // same instance then waits again, so the name stays held.
        if (error != ERROR_NO_DATA || tries >= 3) {
            LogAlways(m_pLog, LOG_PLAIN, "ConnectNamedPipe Failed, error code is %d", static_cast<int>(error));
            return false;
        }
        DisconnectNamedPipe(instance.pipe.get());
    }
}

DWORD CPipeServer::Run(HANDLE stop)
{
    DWORD lastLoggedError = ERROR_SUCCESS;
    DWORD pauseMs = m_options.firstRetryMs;
    for (;;) {
        if (!m_listening && GetTickCount64() >= m_retryAt) Listen(m_clients.empty(), lastLoggedError, pauseMs);
        std::vector<HANDLE> waits{stop};
        if (m_listening) waits.push_back(m_listening->event.get());
        for (const auto& client : m_clients) waits.push_back(client->event.get());
        if (WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, NextTimeout()) ==
            WAIT_OBJECT_0)
            return 0;
        for (size_t i = 0; i < m_clients.size();) {
            Served served = m_clients[i]->Signalled() ? Advance(*m_clients[i], stop) : Served::Waiting;
            if (served == Served::Finished) return 0;
            if (served == Served::Dropped)
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        if (m_listening && m_listening->Signalled()) Accept(lastLoggedError, pauseMs);
        DropSilentClients();
    }
}

void CPipeServer::Accept(DWORD& lastLoggedError, DWORD& pauseMs)
{
    DWORD ignored = 0;
    if (m_listening->pending && !GetOverlappedResult(m_listening->pipe.get(), &m_listening->ov, &ignored, FALSE)) {
        // The client went before it was served: the same instance waits for the next one.
        m_listening->pending = false;
        DisconnectNamedPipe(m_listening->pipe.get());
        if (!WaitForConnection(*m_listening)) {
            std::unique_ptr<Instance> broken = std::move(m_listening);
            Listen(false, lastLoggedError, pauseMs);  // made before the broken one closes
        }
        return;
    }
    std::unique_ptr<Instance> client = std::move(m_listening);
    client->pending = false;
    Log(m_pLog, LOG_PLAIN, "ConnectNamedPipe sucessfully");
    client->deadline = GetTickCount64() + m_options.clientSilenceMs;
    // The next instance exists before any of ours is closed, so the name is never free.
    Listen(false, lastLoggedError, pauseMs);
    if (!StartRead(*client)) {
        LogAlways(m_pLog, LOG_PLAIN, "ReadFile PIPE failed ");
        return;
    }
    m_clients.push_back(std::move(client));
    // One wait takes at most 64 handles: the stop event, the listening instance and the clients.
    const size_t most = m_options.maxClients < 60 ? m_options.maxClients : 60;
    if (m_clients.size() > most) {
        LogAlways(m_pLog, LOG_PLAIN, "Too many pipe clients, the longest connected is dropped");
        m_clients.erase(m_clients.begin());
    }
}

bool CPipeServer::StartRead(Instance& client)
{
    char* into = client.draining ? client.rest : client.buffer;
    DWORD size = client.draining ? sizeof(client.rest) : kMessageBytes;
    if (!client.draining) std::memset(client.buffer, 0, sizeof(client.buffer));
    BOOL done = ReadFile(client.pipe.get(), into, size, nullptr, &client.Fresh());
    DWORD error = GetLastError();
    // With an event in the OVERLAPPED the call signals it even when it completes at once.
    client.pending = done || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA;
    return client.pending;
}

CPipeServer::Served CPipeServer::Advance(Instance& client, HANDLE stop)
{
    client.pending = false;
    DWORD got = 0;
    BOOL done = GetOverlappedResult(client.pipe.get(), &client.ov, &got, FALSE);
    if (!done && GetLastError() == ERROR_MORE_DATA) {
        // Only the first kMessageBytes count; the rest of that message is never taken for one of its own.
        if (!client.draining) client.length = got;
        client.draining = true;
    } else if (!done) {
        LogAlways(m_pLog, LOG_PLAIN, "ReadFile PIPE failed ");
        return Served::Dropped;
    } else {
        if (!client.draining) client.length = got;
        client.draining = false;
        client.deadline = GetTickCount64() + m_options.clientSilenceMs;
        if (!IsDisconnectRequest(client.buffer, client.length)) {
            Log(m_pLog, LOG_PLAIN, "DISCONNECT GET ERROR");
        } else {
            Log(m_pLog, LOG_PLAIN, "DISCONNECT WAS GET ");
            if (WriteAnswer(client.pipe.get(), stop)) {
                LogAlways(m_pLog, LOG_PLAIN, "EndDialog is called ");
                if (m_onDisconnect) m_onDisconnect();
                LingerForClient(client.pipe.get(), stop);
                return Served::Finished;
            }
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return Served::Finished;
            LogAlways(m_pLog, LOG_PLAIN, "Send ECHO to server failed");
        }
    }
    if (StartRead(client)) return Served::Waiting;
    LogAlways(m_pLog, LOG_PLAIN, "ReadFile PIPE failed ");
    return Served::Dropped;
}

DWORD CPipeServer::NextTimeout() const
{
    const ULONGLONG now = GetTickCount64();
    ULONGLONG next = m_listening ? ~0ull : m_retryAt;
    for (const auto& client : m_clients) next = client->deadline < next ? client->deadline : next;
    if (next == ~0ull) return INFINITE;
    return next <= now ? 0 : static_cast<DWORD>(next - now);
}

void CPipeServer::DropSilentClients()
{
    const ULONGLONG now = GetTickCount64();
    for (size_t i = 0; i < m_clients.size();) {
        if (m_clients[i]->deadline > now) {
            ++i;
            continue;
        }
        LogAlways(m_pLog, LOG_PLAIN, "Pipe client sent nothing for %lu ms, dropped",
                  static_cast<unsigned long>(m_options.clientSilenceMs));
        m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool CPipeServer::WriteAnswer(HANDLE pipe, HANDLE stop)
{
    static const char kAnswer[] = "ACK";  // sent with its terminating NUL
    Overlapped io;
    DWORD written = 0;
    BOOL started = WriteFile(pipe, kAnswer, sizeof(kAnswer), nullptr, &io.Fresh());
    return Complete(pipe, io.ov, started, stop, written, m_options.answerLingerMs) == Wait::Done &&
           written == sizeof(kAnswer);
}

void CPipeServer::LingerForClient(HANDLE pipe, HANDLE stop)
{
    // Closing at once could drop the answer before the client has read it; the client's own close
    // (a failed read here) or the bound ends the wait.
    Overlapped io;
    char ignored[16];
    DWORD got = 0;
    BOOL started = ReadFile(pipe, ignored, sizeof(ignored), nullptr, &io.Fresh());
    Complete(pipe, io.ov, started, stop, got, m_options.answerLingerMs);
}

}  // namespace tray
