// The update workers' finish messages and the mailbox their results travel through. A message carries
// the result's cookie in lParam (its kind in wParam for the log); the receiver takes the result from the
// mailbox by that cookie, so a message posted by another process finds nothing and is ignored.
#pragma once

#include "platform/afx/AfxSync.h"

#include <windows.h>

#include <map>
#include <utility>

// The one registration of these ids in the program: the workers post them, the main dialog's message
// map receives them. A cookie is never a pointer: any process may post these messages.
struct UpdateMessageIds {
    UINT finishCheckForUpdates;  // "WM_FINISH_CHECK_FOR_UPDATES": UpdateResult, cookie
    UINT finishCheckDevice;      // "WM_FINISH_CHECK_DEVICE": DeviceCheckKind, cookie
};
// Registered at static initialisation, read-only afterwards.
const UpdateMessageIds& UpdateMessages();

// Results waiting for their message to be handled.
template <typename T>
class CFinishMailbox {
public:
    CFinishMailbox() : m_next(static_cast<LPARAM>((GetTickCount64() * 2654435761ull) & 0x7FFFFFF0) + 16) {}

    // Keeps the result and posts (message, wParam, cookie) to the window; false when it cannot be posted,
    // and then nothing stays behind.
    bool Post(HWND window, UINT message, WPARAM wParam, T result)
    {
        LPARAM cookie;
        {
            CSingleLock hold(m_lock);
            cookie = m_next++;
            m_waiting.emplace(cookie, std::move(result));
        }
        if (window && PostMessageA(window, message, wParam, cookie)) return true;
        CSingleLock hold(m_lock);
        m_waiting.erase(cookie);
        return false;
    }

    // The result of a cookie that is waiting; false for any other cookie.
    bool Take(LPARAM cookie, T& result)
    {
        CSingleLock hold(m_lock);
        auto it = m_waiting.find(cookie);
        if (it == m_waiting.end()) return false;
        result = std::move(it->second);
        m_waiting.erase(it);
        return true;
    }

private:
    CCriticalSection m_lock;
    LPARAM m_next;
    std::map<LPARAM, T> m_waiting;
};
