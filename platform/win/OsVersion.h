// The one place the Windows version enters the programs.
// A 64-bit Wine prefix only reports Vista or later, so HALVANE_WINDOWS_VERSION ("5.0", "5.1", "6.0"...)
// or SetOsVersionOverride let tests run the Windows 2000 and XP paths of the same binary.
#pragma once

#include <windows.h>

namespace platform {

struct OsVersion {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
};

// The effective version: the override, else the environment setting, else what Windows reports.
OsVersion GetOsVersion();

// In-process override for tests; major 0 clears it.
void SetOsVersionOverride(DWORD major, DWORD minor);

inline bool IsWindows2000()
{
    OsVersion v = GetOsVersion();
    return v.major == 5 && v.minor == 0;
}
inline bool IsXPOrLater()
{
    OsVersion v = GetOsVersion();
    return v.major > 5 || (v.major == 5 && v.minor >= 1);
}
inline bool IsVistaOrLater()
{
    return GetOsVersion().major >= 6;
}

}  // namespace platform
