// The session seam: the calls that reach the interactive user's session (console session, user and
// process tokens, impersonation, environment blocks, processes started as that user).
// The launcher service and the installer make every such call through UserSessionApi, so a test can
// stand in for what a Wine prefix cannot show (nobody logged on, several explorers, failing starts).
// Each slot stands for the Win32 call of its name; a failing slot returns false (or the documented
// empty value) and leaves the Win32 error in GetLastError. Slots may be called from any thread and
// take no locks of their own. Handles handed out in UniqueHandle belong to the caller.
#pragma once

#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    DWORD pid = 0;
    std::wstring baseName;  // first module's base name; empty when the process cannot be read
};

class UserSessionApi {
public:
    virtual ~UserSessionApi() = default;

    // 0xFFFFFFFF while no session is attached to the console.
    virtual DWORD WTSGetActiveConsoleSessionId();
    // The user token of a session; fails with ERROR_NO_TOKEN when nobody is logged on there.
    virtual bool WTSQueryUserToken(DWORD sessionId, UniqueHandle& token);
    // The running processes with their program names (room grows with the list).
    virtual std::vector<ProcessEntry> ListProcesses();
    virtual bool ProcessIdToSessionId(DWORD pid, DWORD& sessionId);
    // Opens the process (query and memory read) and its token for duplication and query.
    virtual bool OpenProcessToken(DWORD pid, UniqueHandle& token);
    // A primary token with maximum allowed access at identification level.
    virtual bool DuplicateTokenEx(HANDLE token, UniqueHandle& primary);
    virtual bool ImpersonateSelf();
    virtual bool ImpersonateLoggedOnUser(HANDLE token);
    virtual bool RevertToSelf();
    // Whether "Userenv.dll" loads and has the environment-block calls; loaded once per process.
    virtual bool LoadUserenv();
    // Only after LoadUserenv succeeded.
    virtual bool CreateEnvironmentBlock(void** environment, HANDLE token);
    virtual void DestroyEnvironmentBlock(void* environment);
    // No command line, no handle inheritance, the default folder.
    virtual bool CreateProcessAsUserW(HANDLE token, const std::wstring& application, DWORD creationFlags,
                                      void* environment, STARTUPINFOW& startup, PROCESS_INFORMATION& started);
};

// The Windows backend.
UserSessionApi& SystemUserSession();

}  // namespace platform
