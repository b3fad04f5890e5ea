// Clock seam.
#include "tray/TrayClock.h"

#include <atomic>
#include <cstdlib>

namespace tray {
namespace {

// Answers the time from the first source that has one: the in-process override, then
// HALVANE_CLOCK, then the system clock. In the first two, -1 means "not set", so 0 is a valid
// fixed time. LocalNow goes through NowSeconds, so a fixed clock also fixes the local date.
constexpr LONGLONG kFileTimeTo1970 = 116444736000000000LL;  // 100 ns units from 1601 to 1970
constexpr LONGLONG kTicksPerSecond = 10000000LL;
std::atomic<LONGLONG> g_override{-1};

LONGLONG FromEnvironment()
{
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_CLOCK", buf, sizeof(buf));
    // When the buffer is too small the call returns the size it needs, so a longer value counts as
    // unset.
    if (n == 0 || n >= sizeof(buf)) return -1;
    char* end = nullptr;
    long long v = std::strtoll(buf, &end, 10);
    return end != buf && *end == '\0' && v >= 0 ? v : -1;
}

}  // namespace

LONGLONG NowSeconds()
{
    LONGLONG fixed = g_override.load();
    if (fixed >= 0) return fixed;
    // Read once, on the first call that finds no override; later changes to the variable have no
    // effect.
    static const LONGLONG environment = FromEnvironment();
    if (environment >= 0) return environment;
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER v{};
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return (static_cast<LONGLONG>(v.QuadPart) - kFileTimeTo1970) / kTicksPerSecond;
}

SYSTEMTIME LocalTimeOf(LONGLONG secondsSince1970)
{
    ULARGE_INTEGER v{};
    v.QuadPart = static_cast<ULONGLONG>(secondsSince1970 * kTicksPerSecond + kFileTimeTo1970);
    FILETIME ft{v.LowPart, v.HighPart};
    SYSTEMTIME utc{}, local{};
    FileTimeToSystemTime(&ft, &utc);
    // The zone's rule for that date, daylight saving included.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return utc;
    return local;
}

SYSTEMTIME LocalNow()
{
    return LocalTimeOf(NowSeconds());
}

void SetClockOverride(LONGLONG secondsSince1970)
{
    g_override = secondsSince1970 < 0 ? -1 : secondsSince1970;
}

}  // namespace tray
