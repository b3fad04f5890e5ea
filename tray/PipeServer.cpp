// The pipe server: a private first instance, one client at a time, bounded messages.
#include "tray/PipeServer.h"

#include "platform/win/UniqueHandle.h"

#include <sddl.h>

#include <cstring>
#include <vector>

namespace tray {
namespace {

struct LocalFreeTraits {
    static PSECURITY_DESCRIPTOR Invalid() { return nullptr; }
    static bool IsValid(PSECURITY_DESCRIPTOR p) { return p != nullptr; }
    static void Close(PSECURITY_DESCRIPTOR p) { LocalFree(p); }
};
using UniqueSecurityDescriptor = UniqueResource<PSECURITY_DESCRIPTOR, LocalFreeTraits>;

// LocalSystem (the launcher service) and the user this program runs for; nobody else.
UniqueSecurityDescriptor ServiceAndUserOnly()
{
    UniqueSecurityDescriptor none;
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return none;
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
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr))
        return none;
    return UniqueSecurityDescriptor(sd);
}

enum class Wait { Done, Failed, Stopped, TimedOut };

// Completes an overlapped call that was started: its result, or Stopped (the call cancelled) when the
// stop event comes first.
Wait Complete(HANDLE pipe, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD& transferred, DWORD timeoutMs = INFINITE)
{
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return Wait::Failed;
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
    return m_thread.Start([this](HANDLE stop) { return Run(stop); });
}

void CPipeServer::Stop()
{
    m_thread.RequestStop();
    m_thread.Join(platform::WorkerThread::kJoinOnDestroyMs);
}

HANDLE CPipeServer::CreateInstance(HANDLE stop, DWORD& lastLoggedError, DWORD& pauseMs)
{
    UniqueSecurityDescriptor sd = ServiceAndUserOnly();
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    // The first instance only: a process that took the name before us cannot pose as this program.
    HANDLE pipe = CreateNamedPipeA(m_options.name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, kMessageBytes, kMessageBytes, 0, sd ? &sa : nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
        lastLoggedError = ERROR_SUCCESS;
        pauseMs = m_options.firstRetryMs;
        return pipe;
    }
    DWORD error = GetLastError();
    // Logged when the cause changes, not at every try.
    if (error != lastLoggedError) {
        LogAlways(m_pLog, LOG_PLAIN, "CreateNamedPipe failed, GLE=%d.\n", static_cast<int>(error));
        lastLoggedError = error;
    }
    WaitForSingleObject(stop, pauseMs);
    pauseMs = pauseMs * 2 < m_options.maxRetryMs ? pauseMs * 2 : m_options.maxRetryMs;
    return INVALID_HANDLE_VALUE;
}

DWORD CPipeServer::Run(HANDLE stop)
{
    DWORD lastLoggedError = ERROR_SUCCESS;
    DWORD pauseMs = m_options.firstRetryMs;
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
        UniqueHandle pipe(CreateInstance(stop, lastLoggedError, pauseMs));
        if (!pipe)
            continue;
        Log(m_pLog, LOG_PLAIN, "CreateNamedPipe sucessfully");
        Log(m_pLog, LOG_PLAIN, "nPipe Server: Awaiting initial client connection on");
        Log(m_pLog, LOG_PLAIN, "Block on the ConnectNamedPipe");
        if (!WaitForClient(pipe.get(), stop))
            continue;
        Log(m_pLog, LOG_PLAIN, "ConnectNamedPipe sucessfully");
        switch (ServeClient(pipe.get(), stop)) {
        case Served::NextClient:
            continue;
        case Served::Finished:
        case Served::Stopped:
            return 0;
        }
    }
    return 0;
}

bool CPipeServer::WaitForClient(HANDLE pipe, HANDLE stop)
{
    Overlapped io;
    BOOL started = ConnectNamedPipe(pipe, &io.Fresh());
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
        return true;  // the client came between creation and the wait
    DWORD ignored = 0;
    switch (Complete(pipe, io.ov, started, stop, ignored)) {
    case Wait::Done:
        return true;
    case Wait::Stopped:
        return false;
    default:
        LogAlways(m_pLog, LOG_PLAIN, "ConnectNamedPipe Failed, error code is %d", static_cast<int>(GetLastError()));
        return false;
    }
}

CPipeServer::Served CPipeServer::ServeClient(HANDLE pipe, HANDLE stop)
{
    for (;;) {
        char buffer[kMessageBytes + 1];
        std::memset(buffer, 0, sizeof(buffer));
        DWORD length = 0;
        if (!ReadMessage(pipe, stop, buffer, length)) {
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                return Served::Stopped;
            LogAlways(m_pLog, LOG_PLAIN, "ReadFile PIPE failed ");
            return Served::NextClient;
        }
        if (!IsDisconnectRequest(buffer, length)) {
            Log(m_pLog, LOG_PLAIN, "DISCONNECT GET ERROR");
            continue;
        }
        Log(m_pLog, LOG_PLAIN, "DISCONNECT WAS GET ");
        if (!WriteAnswer(pipe, stop)) {
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                return Served::Stopped;
            LogAlways(m_pLog, LOG_PLAIN, "Send ECHO to server failed");
            continue;
        }
        LogAlways(m_pLog, LOG_PLAIN, "EndDialog is called ");
        if (m_onDisconnect)
            m_onDisconnect();
        LingerForClient(pipe, stop);
        return Served::Finished;
    }
}

bool CPipeServer::ReadMessage(HANDLE pipe, HANDLE stop, char* buffer, DWORD& length)
{
    Overlapped io;
    DWORD got = 0;
    BOOL started = ReadFile(pipe, buffer, kMessageBytes, nullptr, &io.Fresh());
    Wait w = Complete(pipe, io.ov, started, stop, got);
    if (w == Wait::Failed && GetLastError() == ERROR_MORE_DATA) {
        // Only the first kMessageBytes count; the rest of that message is read and dropped, so it is
        // never taken for a message of its own.
        length = io.ov.InternalHigh > kMessageBytes ? kMessageBytes : static_cast<DWORD>(io.ov.InternalHigh);
        char rest[256];
        for (;;) {
            DWORD more = 0;
            BOOL again = ReadFile(pipe, rest, sizeof(rest), nullptr, &io.Fresh());
            w = Complete(pipe, io.ov, again, stop, more);
            if (w == Wait::Done)
                return true;
            if (w != Wait::Failed || GetLastError() != ERROR_MORE_DATA)
                return false;
        }
    }
    if (w != Wait::Done)
        return false;
    length = got;
    return true;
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
