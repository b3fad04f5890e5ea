// Message dispatcher: copies a group under the lock, delivers outside it.
#include "phonelib/core/QTKMsgDispatcher.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKLock.h"

#include <map>
#include <new>
#include <vector>

namespace {
CQTKCriticalSection g_lock;
CQTKMsgDispatcher* g_instance = nullptr;

const char* MessageName(UINT message)
{
    static const std::map<UINT, const char*> names = [] {
        std::map<UINT, const char*> m;
        for (const QTKMessageName& n : QTKMessageNames) m[QTKMessages().*(n.member)] = n.name;
        return m;
    }();
    auto it = names.find(message);
    return it == names.end() ? nullptr : it->second;
}

bool Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool send)
{
    if (send) return SendMessageA(window, message, wParam, lParam) == 0;
    return PostMessageA(window, message, wParam, lParam) != FALSE;
}
}  // namespace

CQTKMsgDispatcher* CQTKMsgDispatcher::GetOrCreate()
{
    CQTKSingleLock lock(g_lock);
    if (!g_instance) g_instance = new (std::nothrow) CQTKMsgDispatcher();
    MessageName(0);  // fills the name table with the instance
    return g_instance;
}

CQTKMsgDispatcher* CQTKMsgDispatcher::GetInstance()
{
    CQTKSingleLock lock(g_lock);
    return g_instance;
}

void CQTKMsgDispatcher::Delete()
{
    CQTKSingleLock lock(g_lock);
    delete g_instance;
    g_instance = nullptr;
}

int CQTKMsgDispatcher::Register(HWND window, int group)
{
    if (window == nullptr || window == HWND_BROADCAST || group < 0 || group > 1) return 1;
    CQTKSingleLock lock(g_lock);
    m_groups[group].insert(window);
    return 0;
}

int CQTKMsgDispatcher::Unregister(HWND window, int group)
{
    if (group < 0 || group > 1) return 1;
    CQTKSingleLock lock(g_lock);
    return m_groups[group].erase(window) ? 0 : 1;
}

bool CQTKMsgDispatcher::DispatchMessage(UINT message, WPARAM wParam, LPARAM lParam, bool send, bool internal)
{
    if (const char* name = MessageName(message)) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_DISPATCH,
               "CQTKMsgDispatcher::DispatchMessage - MSG = %s (w = %d, l = %d), [b = %d, i = %d]", name,
               static_cast<int>(wParam), static_cast<int>(lParam), send ? 1 : 0, internal ? 1 : 0);
    }
    int group = internal ? LibraryGroup : ApplicationGroup;
    std::vector<HWND> windows;
    {
        CQTKSingleLock lock(g_lock);
        windows.assign(m_groups[group].begin(), m_groups[group].end());
    }
    if (!windows.empty() || group == LibraryGroup) {
        bool ok = true;
        for (HWND w : windows) ok = Deliver(w, message, wParam, lParam, send) && ok;
        return ok;
    }
    return Deliver(HWND_BROADCAST, message, wParam, lParam, send);
}
