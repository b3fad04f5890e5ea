// One GET of an address whose reply is read to its end and dropped: whether the address answers, and with
// what status.
#pragma once

#include <windows.h>

#include "platform/afx/AfxString.h"

constexpr LPARAM kNoReply = -1;

// The reply's HTTP status, or kNoReply (error set) when no connection or HTTP/1.x answer came;
// noSession, when given, tells whether not even an Internet session could be opened. Every wait and the
// whole transfer are bounded by timeoutMs; a redirect is not followed; stop (may be null) ends the call
// at once, waiting for the server or reading the body.
LPARAM GetAndDrop(const CString& url, DWORD timeoutMs, HANDLE stop, DWORD& error, bool* noSession = nullptr);
