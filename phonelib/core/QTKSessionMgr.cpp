// Session manager start-up and shutdown.
#include "phonelib/core/QTKSessionMgr.h"

#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKLog.h"
#include "platform/win/OsVersion.h"

#include <winsock2.h>

#include <atomic>
#include <new>

namespace {
std::atomic<CQTKSessionMgr*> g_manager{nullptr};

bool WantsSockets(std::uint32_t flags)
{
    return (flags & (QTK_INIT_SOCKETS | QTK_INIT_SCAN_BLAN)) != 0;
}
}  // namespace

CQTKSessionMgr* CQTKSessionMgr::GetInstance()
{
    return g_manager.load();
}

bool CQTKSessionMgr::IsXPOrLater() const
{
    return (m_osVersion.dwMajorVersion == 5 && m_osVersion.dwMinorVersion != 0) || m_osVersion.dwMajorVersion > 5;
}

QTKResultCode CQTKSessionMgr::Initialize(std::uint32_t flags, std::int32_t defaultSwitchMode, std::int32_t)
{
    CQTKSessionMgr* mgr = g_manager.load();
    if (mgr) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - Already initialized");
    } else {
        mgr = new (std::nothrow) CQTKSessionMgr();
        if (!mgr) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - No memory");
            return QTK_ERR_NO_MEMORY;
        }
        mgr->m_flags = flags;
        mgr->m_initialized = true;
        g_manager = mgr;
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSessionMgr::Initialize - OK");
    }

    platform::OsVersion v = platform::GetOsVersion();
    if (v.major == 0)
        return QTK_ERR_FAILED;
    mgr->m_osVersion.dwOSVersionInfoSize = sizeof(mgr->m_osVersion);
    mgr->m_osVersion.dwMajorVersion = v.major;
    mgr->m_osVersion.dwMinorVersion = v.minor;
    mgr->m_osVersion.dwBuildNumber = v.build;
    mgr->m_osVersion.dwPlatformId = v.platformId;

    mgr->m_defaultSwitchMode = defaultSwitchMode;

    if (WantsSockets(mgr->m_flags)) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "QTKSessionMgr::Initialize - Socket error");
            return QTK_ERR_SOCKET;
        }
    }
    return QTK_OK;
}

CQTKSession* CQTKSessionMgr::GetSessionByDeviceId(QTKDeviceId deviceId)
{
    CQTKSessionListIterator it(m_sessionList);
    return it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
}

QTKResultCode CQTKSessionMgr::UnInitialize()
{
    CQTKSessionMgr* mgr = g_manager.load();
    if (mgr && mgr->m_initialized) {
        bool sockets = WantsSockets(mgr->m_flags);
        g_manager = nullptr;
        delete mgr;
        if (sockets)
            WSACleanup();
    }
    return QTK_OK;
}
