// WinINet handles closed by RAII.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "platform/win/UniqueHandle.h"

// These traits let UniqueResource own a WinINet handle: null counts as no handle, and
// InternetCloseHandle ends an owned one.
struct InternetHandleTraits {
    static HINTERNET Invalid() { return nullptr; }
    static bool IsValid(HINTERNET h) { return h != nullptr; }
    static void Close(HINTERNET h) { InternetCloseHandle(h); }
};
using UniqueInternet = UniqueResource<HINTERNET, InternetHandleTraits>;
