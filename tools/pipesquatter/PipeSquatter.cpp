// pipesquatter: another program, of any user, that holds the tray program's pipe name. It makes the
// name's instances, takes every client that comes, reads what they write and never answers:
//   pipesquatter.exe --ready FILE --record FILE [--instances 1] [--when now|free] [--lifetime 120000]
//                    [--name \\.\pipe\corvalin_connect_service]
// --instances 1 makes the only instance the name may have, so no other server can make one; more makes
// that many instances of a name other servers may share. --when free waits until no instance of the
// name is left (a server that held it has ended), then takes it. The ready file gets this program's id
// once its instances exist; the record gets "connected", "received N bytes" and "client-gone" lines.
// Only local clients are taken, and it ends by itself after its lifetime.
#include "platform/win/UniqueHandle.h"
#include "tools/peerkit/PeerKit.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMessageBytes = 1024;
constexpr DWORD kMostInstances = 60;  // one wait takes 64 handles at most
constexpr DWORD kFreeCheckMs = 5;

struct Instance {
    UniqueHandle pipe;
    UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED io{};
    bool connected = false;
    char buffer[kMessageBytes];

    OVERLAPPED& Fresh()
    {
        io = OVERLAPPED{};
        io.hEvent = event.get();
        ResetEvent(event.get());
        return io;
    }
    ~Instance()
    {
        DWORD ignored = 0;
        if (CancelIoEx(pipe.get(), &io)) GetOverlappedResult(pipe.get(), &io, &ignored, TRUE);
    }
};

class Squatter {
public:
    Squatter(const peerkit::Args& args)
        : m_name(Wide(args.Get("name", "\\\\.\\pipe\\corvalin_connect_service"))),
          m_record(args.Get("record")),
          m_instances(args.GetNumber("instances", 1)),
          m_end(GetTickCount64() + args.GetNumber("lifetime", 120000))
    {
        if (m_instances < 1) m_instances = 1;
        if (m_instances > kMostInstances) m_instances = kMostInstances;
    }

    // Waits for the name to be free; false when the lifetime ended first.
    bool WaitUntilFree() const
    {
        while (Left() > 0) {
            if (NameIsFree()) return true;
            Sleep(kFreeCheckMs);
        }
        return false;
    }

    bool Take()
    {
        // Wine lets a first instance be made beside another server's, as Windows does not.
        if (!NameIsFree()) {
            Record("name-in-use");
            return false;
        }
        for (DWORD i = 0; i < m_instances; ++i) {
            auto instance = std::make_unique<Instance>();
            // The first as a first instance: on Windows no server of the name may exist yet.
            const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
            instance->pipe.reset(CreateNamedPipeW(
                m_name.c_str(), open,
                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                m_instances == 1 ? 1 : PIPE_UNLIMITED_INSTANCES, kMessageBytes, kMessageBytes, 0, nullptr));
            if (!instance->pipe) {
                Record("pipe-failed " + std::to_string(GetLastError()));
                return false;
            }
            if (!Listen(*instance)) return false;
            m_held.push_back(std::move(instance));
        }
        return true;
    }

    // Serves until the lifetime ends: every client is held until it goes, and told nothing.
    void Serve()
    {
        std::vector<HANDLE> events;
        for (const auto& instance : m_held) events.push_back(instance->event.get());
        for (DWORD left = Left(); left > 0; left = Left()) {
            const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, left);
            if (woke >= WAIT_OBJECT_0 + events.size()) continue;
            Advance(*m_held[woke - WAIT_OBJECT_0]);
        }
        Record("lifetime");
    }

    void Record(const std::string& line) const
    {
        if (!m_record.empty()) peerkit::AppendLine(m_record, line);
    }

private:
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    bool NameIsFree() const { return !WaitNamedPipeW(m_name.c_str(), 1) && GetLastError() == ERROR_FILE_NOT_FOUND; }

    DWORD Left() const
    {
        const ULONGLONG now = GetTickCount64();
        return now >= m_end ? 0 : static_cast<DWORD>(m_end - now);
    }

    bool Listen(Instance& instance)
    {
        instance.connected = false;
        if (ConnectNamedPipe(instance.pipe.get(), &instance.Fresh()) || GetLastError() == ERROR_IO_PENDING) return true;
        if (GetLastError() == ERROR_PIPE_CONNECTED) {
            SetEvent(instance.event.get());
            return true;
        }
        Record("connect-failed " + std::to_string(GetLastError()));
        return false;
    }

    void Read(Instance& instance)
    {
        if (ReadFile(instance.pipe.get(), instance.buffer, kMessageBytes, nullptr, &instance.Fresh()) ||
            GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA)
            return;
        Gone(instance);
    }

    void Gone(Instance& instance)
    {
        Record("client-gone");
        DisconnectNamedPipe(instance.pipe.get());
        if (!Listen(instance)) ResetEvent(instance.event.get());
    }

    void Advance(Instance& instance)
    {
        DWORD bytes = 0;
        const bool done =
            GetOverlappedResult(instance.pipe.get(), &instance.io, &bytes, FALSE) || GetLastError() == ERROR_MORE_DATA;
        if (!instance.connected) {
            if (!done) return Gone(instance);
            instance.connected = true;
            Record("connected");
            return Read(instance);
        }
        if (!done) return Gone(instance);
        Record("received " + std::to_string(bytes) + " bytes");
        Read(instance);
    }

    std::wstring m_name;
    std::string m_record;
    DWORD m_instances;
    ULONGLONG m_end;
    std::vector<std::unique_ptr<Instance>> m_held;
};

}  // namespace

int main(int argc, char** argv)
{
    const peerkit::Args args(argc, argv);
    Squatter squatter(args);
    if (args.Get("when", "now") == "free" && !squatter.WaitUntilFree()) return 1;
    if (!squatter.Take()) return 2;
    squatter.Record("held");
    if (!peerkit::WriteReadyFile(args.Get("ready"), std::to_string(GetCurrentProcessId()))) return 3;
    squatter.Serve();
    return 0;
}
