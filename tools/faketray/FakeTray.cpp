// faketray: a stand-in for the tray program, as the launcher service and the installer see it. Copied
// into a test's program folder as Halvane.exe, it holds the single-instance mutex "Halvane" and
// serves the pipe "\\.\pipe\corvalin_connect_service" ("DISCONNECT" answered "ACK" and the program
// ends), unless FakeTray.ini beside it picks another mode:
//   [FakeTray] Mode=normal | nopipe | busy | noack | refuse | idle   Reply=ACK   LifetimeMs=60000
//              StartupMs=0
// busy holds the only pipe instance with a client of its own; noack reads "DISCONNECT" and never
// answers; refuse answers but does not end, not even on WM_QUIT; idle takes neither mutex nor pipe
// (copied as explorer.exe it stands in for the user's shell). StartupMs is a start-up that takes that
// long after the mutex, before the main thread's message queue and the pipe exist, as the tray
// program's own start-up does on a loaded machine. Every event is appended to
// FakeTray.log beside it as "<pid> <event>". It always ends by itself after LifetimeMs.
#include "platform/win/ProcessList.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>
#include <thread>

namespace {

constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\corvalin_connect_service";

struct Settings {
    std::wstring mode = L"normal";
    std::string reply = "ACK";
    DWORD lifetimeMs = 60000;
    DWORD startupMs = 0;
};

std::wstring g_folder;

void Log(const std::string& event)
{
    UniqueHandle file(CreateFileW((g_folder + L"\\FakeTray.log").c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string line = std::to_string(GetCurrentProcessId()) + " " + event + "\r\n";
    DWORD written = 0;
    if (file) WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

Settings LoadSettings()
{
    Settings s;
    const std::wstring ini = g_folder + L"\\FakeTray.ini";
    wchar_t mode[32] = {};
    GetPrivateProfileStringW(L"FakeTray", L"Mode", L"normal", mode, 32, ini.c_str());
    s.mode = mode;
    wchar_t reply[64] = {};
    GetPrivateProfileStringW(L"FakeTray", L"Reply", L"ACK", reply, 64, ini.c_str());
    char narrow[64] = {};
    WideCharToMultiByte(CP_ACP, 0, reply, -1, narrow, sizeof(narrow), nullptr, nullptr);
    s.reply = narrow;
    s.lifetimeMs = GetPrivateProfileIntW(L"FakeTray", L"LifetimeMs", 60000, ini.c_str());
    s.startupMs = GetPrivateProfileIntW(L"FakeTray", L"StartupMs", 0, ini.c_str());
    return s;
}

// Waits for one overlapped request or the stop; false on stop or failure.
bool Await(HANDLE pipe, OVERLAPPED& io, BOOL started, HANDLE stop, DWORD& bytes)
{
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return true;
    // The request first: a reply already written counts even when the stop came with it.
    HANDLE waits[] = {io.hEvent, stop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
        GetOverlappedResult(pipe, &io, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &io, &bytes, FALSE) != FALSE;
}

class PipeServer {
public:
    PipeServer(const Settings& s, HANDLE stop, HANDLE end) : m_settings(s), m_stop(stop), m_end(end) {}

    void Run()
    {
        if (m_settings.mode == L"busy") return HoldOnlyInstance();
        while (WaitForSingleObject(m_stop, 0) == WAIT_TIMEOUT) {
            UniqueHandle pipe(CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                               PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr));
            if (!pipe) {
                Log("pipe-failed " + std::to_string(GetLastError()));
                if (WaitForSingleObject(m_stop, 50) != WAIT_TIMEOUT) return;
                continue;
            }
            Log("pipe-ready");
            if (Serve(pipe.get())) return;
        }
    }

private:
    // One client: true when the program is to end.
    bool Serve(HANDLE pipe)
    {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED io{};
        io.hEvent = event.get();
        DWORD bytes = 0;
        if (!Await(pipe, io, ConnectNamedPipe(pipe, &io), m_stop, bytes)) return false;
        Log("connected");
        for (;;) {
            char buffer[1025] = {};
            io = OVERLAPPED{};
            io.hEvent = event.get();
            ResetEvent(event.get());
            if (!Await(pipe, io, ReadFile(pipe, buffer, 1024, nullptr, &io), m_stop, bytes)) {
                Log("client-gone");
                return false;
            }
            std::string text(buffer);
            Log("received " + text);
            if (_stricmp(text.c_str(), "DISCONNECT") != 0 || m_settings.mode == L"noack") continue;
            io = OVERLAPPED{};
            io.hEvent = event.get();
            ResetEvent(event.get());
            std::string reply = m_settings.reply;
            if (!Await(pipe, io, WriteFile(pipe, reply.c_str(), static_cast<DWORD>(reply.size() + 1), nullptr, &io),
                       m_stop, bytes))
                continue;
            Log("replied " + reply);
            if (m_settings.mode == L"normal") {
                SetEvent(m_end);
                return true;
            }
        }
    }

    // The only instance there may be, taken by a client of our own: everyone else finds it busy.
    void HoldOnlyInstance()
    {
        UniqueHandle pipe(CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                                           1024, 1024, 0, nullptr));
        UniqueHandle client(
            CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        Log(pipe && client ? "pipe-busy" : "pipe-failed " + std::to_string(GetLastError()));
        WaitForSingleObject(m_stop, INFINITE);
    }

    const Settings& m_settings;
    HANDLE m_stop;
    HANDLE m_end;
};

// The main thread's queue: WM_QUIT ends the program unless it refuses; so does the pipe server.
void RunMessageLoop(const Settings& s, HANDLE end)
{
    const ULONGLONG deadline = GetTickCount64() + s.lifetimeMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            Log("lifetime");
            return;
        }
        DWORD woke = MsgWaitForMultipleObjects(1, &end, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) return;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_QUIT) continue;
            Log("WM_QUIT");
            if (s.mode != L"refuse") return;
        }
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    g_folder = platform::ParentFolder(platform::ModuleFilePath());
    const Settings settings = LoadSettings();
    Log("start");
    const bool idle = settings.mode == L"idle";
    UniqueHandle mutex(idle ? nullptr : CreateMutexW(nullptr, TRUE, L"Halvane"));
    if (!idle && GetLastError() == ERROR_ALREADY_EXISTS) {
        Log("second-instance");
        return 0;
    }
    Sleep(settings.startupMs);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle end(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread server;
    if (settings.mode != L"nopipe" && !idle)
        server = std::thread([&] { PipeServer(settings, stop.get(), end.get()).Run(); });
    RunMessageLoop(settings, end.get());
    SetEvent(stop.get());
    if (server.joinable()) server.join();
    Log("exit");
    return 0;
}
