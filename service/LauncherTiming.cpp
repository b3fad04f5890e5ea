// The launcher service's waits from HalvaneLauncher.ini.
#include "service/LauncherTiming.h"

namespace launcher {

LauncherTiming LoadLauncherTiming(const std::wstring& programFolder)
{
    LauncherTiming t;
    const std::wstring ini = programFolder + L"\\HalvaneLauncher.ini";
    auto read = [&ini](const wchar_t* key, DWORD& value) {
        value = GetPrivateProfileIntW(L"Timing", key, static_cast<INT>(value), ini.c_str());
    };
    read(L"WatchdogIntervalMs", t.watchdogIntervalMs);
    read(L"StartDelayMs", t.startDelayMs);
    read(L"StartAttempts", t.startAttempts);
    read(L"EndWaitMs", t.endWaitMs);
    read(L"PipeExchangeMs", t.pipeExchangeMs);
    read(L"ReplyPauseMs", t.replyPauseMs);
    read(L"StopWaitMs", t.stopWaitMs);
    if (t.startAttempts == 0) t.startAttempts = 1;
    return t;
}

}  // namespace launcher
