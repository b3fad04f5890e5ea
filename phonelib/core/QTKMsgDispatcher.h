// Delivers the library's registered messages to its own windows (group 0) and the application's (group 1).
#pragma once

#include <windows.h>

#include <set>

class CQTKMsgDispatcher {
public:
    enum Group { LibraryGroup = 0, ApplicationGroup = 1 };

    // The instance, created on first use; nullptr when it cannot be allocated.
    static CQTKMsgDispatcher* GetOrCreate();
    static CQTKMsgDispatcher* GetInstance();
    static void Delete();

    // 0, or 1 for window 0 or 0xFFFF (the broadcast handle).
    int Register(HWND window, int group);
    // 0 when removed, 1 when the window was not in the group.
    int Unregister(HWND window, int group);

    bool DispatchMessage(UINT message, WPARAM wParam, LPARAM lParam, bool send, bool internal);
    bool PostNotification(UINT message, WPARAM wParam, LPARAM lParam, bool internal = false)
    {
        return DispatchMessage(message, wParam, lParam, false, internal);
    }
    bool SendNotification(UINT message, WPARAM wParam, LPARAM lParam, bool internal = false)
    {
        return DispatchMessage(message, wParam, lParam, true, internal);
    }

    virtual ~CQTKMsgDispatcher() = default;

private:
    CQTKMsgDispatcher() = default;
    std::set<HWND> m_groups[2];
};
