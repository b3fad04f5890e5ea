// The pipe client: "DISCONNECT" to the tray program's pipe, "ACK" back, every wait bounded.
#include "service/LauncherRuntime.h"

#include "platform/win/ProcessList.h"

#include <algorithm>
#include <cstring>

namespace launcher {
namespace {

constexpr char kRequest[] = "DISCONNECT";  // sent with its terminating zero: 11 bytes
constexpr DWORD kReads = 3;
constexpr DWORD kReplyBytes = 1024;

DWORD Remaining(ULONGLONG deadline)
{
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Completes one overlapped request within the time; a request that runs over is cancelled and
// waited for, so the buffer outlives it. Leaves the request's error (ERROR_TIMEOUT when late).
bool FinishIo(HANDLE pipe, OVERLAPPED& io, BOOL started, DWORD timeoutMs, DWORD& bytes)
{
    bytes = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(io.hEvent, timeoutMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
        GetOverlappedResult(pipe, &io, &bytes, TRUE);
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return GetOverlappedResult(pipe, &io, &bytes, FALSE) != FALSE;
}

// The reply is "ACK" when its text up to the first zero byte is those three letters in any case;
// a shorter reply such as "A" is not an acknowledgement.
bool IsAck(const char* reply, DWORD bytes)
{
    size_t text = strnlen(reply, bytes);
    return text == 3 && _strnicmp(reply, "ACK", 3) == 0;
}

// Opens the client end. The tray program serves the pipe under the user's account: the service
// lets it identify, never impersonate, its caller.
DisconnectResult OpenTrayPipe(ULONGLONG deadline, UniqueHandle& pipe)
{
    for (;;) {
        pipe.reset(CreateFileW(kTrayPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) return DisconnectResult::Acknowledged;
        if (GetLastError() != ERROR_PIPE_BUSY) return DisconnectResult::NoServer;
        DWORD left = Remaining(deadline);
        if (left == 0) return DisconnectResult::Busy;
        if (!WaitNamedPipeW(kTrayPipeName, left)) Sleep(std::min<DWORD>(50, Remaining(deadline)));
    }
}

// Only the tray program of this service's folder is told to close, by the rule the installer's wait
// and the watchdog tell it by (its program file, whatever spelling of the folder started it): whoever
// else took the pipe's name learns nothing and gets nothing.
bool ServedByOurTray(const LauncherContext& ctx, HANDLE pipe)
{
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server) || server == 0) return false;
    if (server == ctx.StartedProcessId()) return true;
    return platform::ProgramFile(ctx.trayProgramPath).IsImage(platform::ProcessImagePath(server));
}

}  // namespace

DisconnectResult SendDisconnect(LauncherContext& ctx, HANDLE pipe, ULONGLONG deadline)
{
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return DisconnectResult::Failed;
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return DisconnectResult::Failed;
    OVERLAPPED io{};
    io.hEvent = event.get();
    DWORD bytes = 0;
    BOOL started = WriteFile(pipe, kRequest, sizeof(kRequest), nullptr, &io);
    if (!FinishIo(pipe, io, started, Remaining(deadline), bytes) || bytes != sizeof(kRequest))
        return DisconnectResult::Failed;
    for (DWORD read = 0; read < kReads; ++read) {
        char reply[kReplyBytes] = {};
        io = OVERLAPPED{};
        io.hEvent = event.get();
        ResetEvent(event.get());
        started = ReadFile(pipe, reply, sizeof(reply), nullptr, &io);
        bool got = FinishIo(pipe, io, started, Remaining(deadline), bytes) || GetLastError() == ERROR_MORE_DATA;
        if (got && IsAck(reply, bytes)) return DisconnectResult::Acknowledged;
        if (!got && GetLastError() == ERROR_BROKEN_PIPE) break;  // the server has gone: nothing more can come
        DWORD left = Remaining(deadline);
        if (left == 0) break;
        Sleep(std::min(ctx.timing.replyPauseMs, left));
    }
    return DisconnectResult::NoAnswer;
}

DisconnectResult NotifyTrayProgramDisconnect(LauncherContext& ctx, ULONGLONG deadline)
{
    UniqueHandle pipe;
    DisconnectResult opened = OpenTrayPipe(deadline, pipe);
    if (!pipe) return opened;
    if (!ServedByOurTray(ctx, pipe.get())) return DisconnectResult::NotOurTray;
    // No flush: it would wait without limit for a server that does not read.
    return SendDisconnect(ctx, pipe.get(), deadline);
}

}  // namespace launcher
