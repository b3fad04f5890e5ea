// Windows version seam.
#include "platform/win/OsVersion.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<DWORD> g_overrideMajor{0};
std::atomic<DWORD> g_overrideMinor{0};

bool ReadEnvironment(OsVersion& v)
{
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_WINDOWS_VERSION", buf, sizeof(buf));
    if (n == 0 || n >= sizeof(buf)) return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(buf, "%u.%u", &major, &minor) < 1 || major == 0) return false;
    v.major = major;
    v.minor = minor;
    return true;
}

OsVersion ReadSystem()
{
    OsVersion v;
    // GetVersionEx lies under compatibility shims; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    if (fn && fn(&info) == 0) {
        v.major = info.dwMajorVersion;
        v.minor = info.dwMinorVersion;
        v.build = info.dwBuildNumber;
        v.platformId = info.dwPlatformId;
    }
    return v;
}
}  // namespace

OsVersion GetOsVersion()
{
    OsVersion v;
    if (DWORD major = g_overrideMajor.load()) {
        v.major = major;
        v.minor = g_overrideMinor.load();
        return v;
    }
    if (ReadEnvironment(v)) return v;
    return ReadSystem();
}

void SetOsVersionOverride(DWORD major, DWORD minor)
{
    g_overrideMinor = minor;
    g_overrideMajor = major;
}

}  // namespace platform
