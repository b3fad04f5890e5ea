// Owner of a Windows Sockets socket: closed exactly once.
#pragma once

#include <winsock2.h>

#include "platform/win/UniqueHandle.h"

struct SocketTraits {
    static SOCKET Invalid() { return INVALID_SOCKET; }
    static bool IsValid(SOCKET s) { return s != INVALID_SOCKET; }
    static void Close(SOCKET s) { closesocket(s); }
};
using UniqueSocket = UniqueResource<SOCKET, SocketTraits>;

// A millisecond time-out as select takes it, the sub-second part kept.
inline timeval ToTimeval(DWORD ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return tv;
}
