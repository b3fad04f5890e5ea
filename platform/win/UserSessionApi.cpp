// The session seam's Windows backend: each slot forwards to its Win32 call.
#include "platform/win/UserSessionApi.h"

#include "platform/win/ProcessList.h"

#include <wtsapi32.h>

#include <mutex>

namespace platform {
namespace {

using CreateEnvironmentBlockFn = BOOL(WINAPI*)(void**, HANDLE, BOOL);
using DestroyEnvironmentBlockFn = BOOL(WINAPI*)(void*);

struct Userenv {
    HMODULE module = nullptr;  // kept until the process ends: the functions stay callable
    CreateEnvironmentBlockFn create = nullptr;
    DestroyEnvironmentBlockFn destroy = nullptr;
};

const Userenv& LoadedUserenv()
{
    static Userenv userenv;
    static std::once_flag once;
    std::call_once(once, [] {
        userenv.module = LoadLibraryW(L"Userenv.dll");
        if (!userenv.module) return;
        userenv.create = reinterpret_cast<CreateEnvironmentBlockFn>(
            reinterpret_cast<void*>(GetProcAddress(userenv.module, "CreateEnvironmentBlock")));
        userenv.destroy = reinterpret_cast<DestroyEnvironmentBlockFn>(
            reinterpret_cast<void*>(GetProcAddress(userenv.module, "DestroyEnvironmentBlock")));
    });
    return userenv;
}

}  // namespace

DWORD UserSessionApi::WTSGetActiveConsoleSessionId()
{
    return ::WTSGetActiveConsoleSessionId();
}

bool UserSessionApi::WTSQueryUserToken(DWORD sessionId, UniqueHandle& token)
{
    return ::WTSQueryUserToken(sessionId, token.put()) != FALSE && token;
}

std::vector<ProcessEntry> UserSessionApi::ListProcesses()
{
    std::vector<ProcessEntry> out;
    for (DWORD pid : EnumerateProcessIds()) out.push_back({pid, ProcessBaseName(pid)});
    return out;
}

bool UserSessionApi::ProcessIdToSessionId(DWORD pid, DWORD& sessionId)
{
    return ::ProcessIdToSessionId(pid, &sessionId) != FALSE;
}

bool UserSessionApi::OpenProcessToken(DWORD pid, UniqueHandle& token)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    return process && ::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, token.put()) != FALSE;
}

bool UserSessionApi::DuplicateTokenEx(HANDLE token, UniqueHandle& primary)
{
    return ::DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, primary.put()) !=
           FALSE;
}

bool UserSessionApi::ImpersonateSelf()
{
    return ::ImpersonateSelf(SecurityImpersonation) != FALSE;
}

bool UserSessionApi::ImpersonateLoggedOnUser(HANDLE token)
{
    return ::ImpersonateLoggedOnUser(token) != FALSE;
}

bool UserSessionApi::RevertToSelf()
{
    return ::RevertToSelf() != FALSE;
}

bool UserSessionApi::LoadUserenv()
{
    const Userenv& u = LoadedUserenv();
    return u.create && u.destroy;
}

bool UserSessionApi::CreateEnvironmentBlock(void** environment, HANDLE token)
{
    const Userenv& u = LoadedUserenv();
    return u.create && u.create(environment, token, FALSE) != FALSE;
}

void UserSessionApi::DestroyEnvironmentBlock(void* environment)
{
    const Userenv& u = LoadedUserenv();
    if (u.destroy && environment) u.destroy(environment);
}

bool UserSessionApi::CreateProcessAsUserW(HANDLE token, const std::wstring& application, DWORD creationFlags,
                                          void* environment, STARTUPINFOW& startup, PROCESS_INFORMATION& started)
{
    return ::CreateProcessAsUserW(token, application.c_str(), nullptr, nullptr, nullptr, FALSE, creationFlags,
                                  environment, nullptr, &startup, &started) != FALSE;
}

UserSessionApi& SystemUserSession()
{
    static UserSessionApi api;
    return api;
}

}  // namespace platform
