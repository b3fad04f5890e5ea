// The pipe client: "DISCONNECT" to the tray program's pipe, "ACK" back, every wait bounded.
#include "service/LauncherRuntime.h"

#include "platform/win/ProcessList.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace launcher {
namespace {

constexpr char kRequest[] = "DISCONNECT";  // sent with its terminating zero: 11 bytes
constexpr DWORD kReads = 3;
constexpr DWORD kReplyBytes = 1024;
constexpr DWORD kRetryMs = 200;   // between two tries while no instance leads to the tray program
constexpr size_t kMostHeld = 64;  // other servers' instances held at once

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

// Opens the client end of the next free instance. The tray program serves the pipe under the user's
// account: the service lets it identify, never impersonate, its caller.
UniqueHandle OpenInstance()
{
    return UniqueHandle(CreateFileW(kTrayPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
}

// Only the tray program of this service's folder is told to close, by the rule the installer's wait
// and the watchdog tell it by (its program file, whatever spelling of the folder or name started it):
// whoever else took the pipe's name learns nothing and gets nothing.
DWORD OurTrayServer(const LauncherContext& ctx, const platform::ProgramFile& tray, HANDLE pipe)
{
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server) || server == 0) return 0;
    if (server == ctx.StartedProcessId() || tray.IsImage(platform::ProcessImagePath(server))) return server;
    return 0;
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

DisconnectResult NotifyTrayProgramDisconnect(LauncherContext& ctx, ULONGLONG deadline, DWORD* reached)
{
    const platform::ProgramFile tray(ctx.trayProgramPath);
    // Instances of other servers are held while the next ones are tried: each open reaches a free
    // instance, and one that is held is free no more.
    std::vector<UniqueHandle> others;
    DisconnectResult result = DisconnectResult::NoServer;
    for (;;) {
        UniqueHandle pipe = OpenInstance();
        const DWORD error = GetLastError();
        if (pipe) {
            if (const DWORD server = OurTrayServer(ctx, tray, pipe.get())) {
                if (reached) *reached = server;
                // No flush: it would wait without limit for a server that does not read.
                return SendDisconnect(ctx, pipe.get(), deadline);
            }
            result = DisconnectResult::NotOurTray;
            if (others.size() < kMostHeld) {
                others.push_back(std::move(pipe));
                continue;
            }
        } else if (error == ERROR_PIPE_BUSY && result != DisconnectResult::NotOurTray) {
            result = DisconnectResult::Busy;
        }
        // Nothing of the folder runs that another instance could lead to (a stop with no tray program
        // waits for nothing), or the time is up.
        if (Remaining(deadline) == 0 || !tray.FindRunning()) return result;
        // A busy name is waited on until an instance is free, an absent one for a while.
        const DWORD slice = std::min(kRetryMs, Remaining(deadline));
        if (!pipe && error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(kTrayPipeName, slice);
        else
            Sleep(slice);
    }
}

}  // namespace launcher
