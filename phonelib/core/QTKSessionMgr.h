// The session manager: the library's central singleton; its existence is what "initialised" means.
#pragma once

#include "phonelib/core/QTKTypes.h"
#include "phonelib/sessions/QTKSessionList.h"

#include <cstdint>

class CQTKSessionMgr {
public:
    static QTKResultCode Initialize(std::uint32_t flags, std::int32_t defaultSwitchMode, std::int32_t deviceIdMode);
    static QTKResultCode UnInitialize();
    // Read without a lock: changes only in Initialize and UnInitialize.
    static CQTKSessionMgr* GetInstance();

    std::uint32_t GetInitFlags() const { return m_flags; }
    bool IsInitialized() const { return m_initialized; }
    // Windows XP or later, as the session manager read it at start-up.
    bool IsXPOrLater() const;
    std::int32_t GetDefaultSwitchMode() const { return m_defaultSwitchMode; }

    // Every live session; deleted with the manager.
    CQTKSessionList& GetSessionList() { return m_sessionList; }
    // The session of the device id, or none. Not kept alive once this returns: callers that hold on
    // to a session walk the list with an iterator of their own.
    CQTKSession* GetSessionByDeviceId(QTKDeviceId deviceId);

    // --- Start-up, scans, work modes, notification-window thread (QTKSessionMgr.cpp) ---

    // --- Device services (QTKSessionMgrServices.cpp) ---

    // --- Adoption, arrival posting, list operations (QTKSessionMgrAdoption.cpp) ---

    virtual ~CQTKSessionMgr() = default;

private:
    // --- State of start-up and the notification window ---

    // --- State of the device services: switch modes, approvals, blank flash, interface events ---

    CQTKSessionMgr() = default;

    bool m_initialized = false;
    std::uint32_t m_flags = 0;
    std::int32_t m_defaultSwitchMode = 0x10000000;
    OSVERSIONINFOA m_osVersion{};
    CQTKSessionList m_sessionList;
};
