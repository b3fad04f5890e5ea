// Starting the tray program in the interactive user's session.
#include "service/LauncherRuntime.h"

#include "platform/win/ProcessList.h"

namespace launcher {
namespace {

constexpr DWORD kTrayCreationFlags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;

UniqueHandle PrimaryTokenFrom(platform::UserSessionApi& s, const UniqueHandle& token)
{
    UniqueHandle primary;
    if (token) s.DuplicateTokenEx(token.get(), primary);
    return primary;
}

// Windows 2000 edition: the user of the console session's explorer. Explorers of other sessions
// (remote desktops) belong to users who are not at this machine.
UniqueHandle ExplorerUserToken(platform::UserSessionApi& s)
{
    const DWORD console = s.WTSGetActiveConsoleSessionId();
    for (const platform::ProcessEntry& p : s.ListProcesses()) {
        DWORD session = kNoConsoleSession;
        if (!platform::EqualsNoCase(p.baseName, L"explorer.exe") || !s.ProcessIdToSessionId(p.pid, session) ||
            session != console)
            continue;
        UniqueHandle token;
        s.OpenProcessToken(p.pid, token);
        return PrimaryTokenFrom(s, token);
    }
    return {};
}

// XP edition: the user logged on at the console.
UniqueHandle ConsoleUserToken(platform::UserSessionApi& s)
{
    const DWORD console = s.WTSGetActiveConsoleSessionId();
    UniqueHandle token;
    if (console == kNoConsoleSession || !s.WTSQueryUserToken(console, token)) return {};
    return PrimaryTokenFrom(s, token);
}

// The user's environment block; empty (the program then inherits ours) when it cannot be built.
class EnvironmentBlock {
public:
    EnvironmentBlock(platform::UserSessionApi& s, HANDLE token) : m_session(s)
    {
        if (!s.CreateEnvironmentBlock(&m_block, token)) m_block = nullptr;
    }
    ~EnvironmentBlock() { m_session.DestroyEnvironmentBlock(m_block); }
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    void* Get() const { return m_block; }

private:
    platform::UserSessionApi& m_session;
    void* m_block = nullptr;
};

// Returns to the service's own context however the start ends.
class RevertOnExit {
public:
    explicit RevertOnExit(platform::UserSessionApi& s) : m_session(s) {}
    ~RevertOnExit()
    {
        if (m_armed) m_session.RevertToSelf();
    }
    RevertOnExit(const RevertOnExit&) = delete;
    RevertOnExit& operator=(const RevertOnExit&) = delete;
    void Arm() { m_armed = true; }

private:
    platform::UserSessionApi& m_session;
    bool m_armed = false;
};

bool TryCreate(LauncherContext& ctx, HANDLE token, void* environment, STARTUPINFOW& startup)
{
    PROCESS_INFORMATION started{};
    if (!ctx.session.CreateProcessAsUserW(token, ctx.trayProgramPath, kTrayCreationFlags, environment, startup,
                                          started))
        return false;
    ctx.SetStartedProcess(started);
    return true;
}

// As the user: a bounded number of attempts, each after the start delay, while the service runs.
void CreateAsUser(LauncherContext& ctx, HANDLE primary)
{
    platform::UserSessionApi& s = ctx.session;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    ctx.SetStartedProcess(PROCESS_INFORMATION{});
    if (!s.LoadUserenv() || !s.ImpersonateLoggedOnUser(primary)) return;
    if (ctx.edition == LauncherEdition::Windows2000) {
        EnvironmentBlock environment(s, primary);
        for (DWORD i = 0; i < ctx.timing.startAttempts && ctx.Pause(ctx.timing.startDelayMs); ++i)
            if (TryCreate(ctx, primary, environment.Get(), startup)) break;
        return;
    }
    for (DWORD i = 0; i < ctx.timing.startAttempts && ctx.Pause(ctx.timing.startDelayMs); ++i) {
        EnvironmentBlock environment(s, primary);
        if (TryCreate(ctx, primary, environment.Get(), startup)) break;
    }
}

}  // namespace

bool StartProcess(LauncherContext& ctx, int /*index*/)
{
    platform::UserSessionApi& s = ctx.session;
    RevertOnExit revert(s);
    UniqueHandle primary;
    if (ctx.edition == LauncherEdition::Windows2000) {
        if (s.ImpersonateSelf()) revert.Arm();
        primary = ExplorerUserToken(s);
    } else {
        primary = ConsoleUserToken(s);
    }
    if (!primary) return false;
    revert.Arm();
    CreateAsUser(ctx, primary.get());
    return true;
}

}  // namespace launcher
