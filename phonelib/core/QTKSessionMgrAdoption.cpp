// Session manager: adoption of new sessions, arrival announcements and the plain list operations.
#include "phonelib/core/QTKSessionMgr.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKPhoneLanes.h"
#include "phonelib/sessions/QTKSession.h"

#include <new>

namespace {

void Log(std::int32_t level, const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "%s", text);
}

// True when the session is already one of the composite's sub-sessions (a reused session).
bool HoldsSubSession(CQTKSession* composite, CQTKSession* session)
{
    CQTKSession* sub = nullptr;
    return static_cast<CQTKMultiSession*>(composite)->GetSessionByType(session->GetSessionType(), &sub) &&
           sub == session;
}

}  // namespace

QTKDeviceId CQTKSessionMgr::AllocDeviceId(const CQTKDeviceNotification& record, const CString& knownTid)
{
    CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance();
    const QTKDeviceId id = ids ? ids->AllocUSBDeviceID(record, knownTid) : QTK_NO_DEVICE_ID;
    // A phone lane may pause before the session holding the id is in the list.
    qtk::lanes::HoldDeviceId(knownTid, id);
    return id;
}

void CQTKSessionMgr::PreInterfaceEnumProcess(const CQTKDeviceNotification& record, QTKDeviceSessionInfo& info,
                                             CQTKMultiSession*& composite, bool& needed)
{
    needed = false;
    info.deviceId = QTK_NO_DEVICE_ID;
    composite = nullptr;
    if (!CQTKUSBConfigMgr::CheckingDual(info)) {
        info.deviceId = AllocDeviceId(record, info.TID);
        return;
    }
    CQTKSessionListIterator it(m_sessionList);
    if (it.FindByTID(info.TID, true)) {
        CQTKSession* found = it.GetSession();
        if (found->GetSessionType() == QTK_SESSION_MULTI) {
            Log(QTK_LOG_NORMAL, "CQTKSessionMgr::PreInterfaceEnumProcess - Multi session exists.");
            composite = static_cast<CQTKMultiSession*>(found);
        }
        info.deviceId = found->GetDeviceId();
        return;
    }
    info.deviceId = AllocDeviceId(record, info.TID);
    QTKLog(info.deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CQTKSessionMgr::PreInterfaceEnumProcess - New multi session needed.");
    needed = true;
}

bool CQTKSessionMgr::LinkAtFront(CQTKSessionListIterator& it, CQTKSession* session)
{
    it.Reset();
    if (!m_sessionList.InsertAfter(it, session)) return false;
    m_interfaceWaits.NoteSessionIn(*session);
    return true;
}

int CQTKSessionMgr::InsertSession(CQTKSession* session)
{
    if (!session) {
        Log(QTK_LOG_ERROR, "|InsertSession| - NULL session pointer");
        return 1;
    }
    CQTKSessionListIterator it(m_sessionList);
    if (!LinkAtFront(it, session)) return 1;
    QTKLog(session->GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|InsertSession| - type = (%#06x)",
           static_cast<unsigned>(session->GetSessionType()));
    return 0;
}

CQTKSession* CQTKSessionMgr::PopSession(CQTKSessionListIterator& it)
{
    if (!it.IsValid()) {
        Log(QTK_LOG_ERROR, "|PopSession| - Invalid iterator");
        return nullptr;
    }
    return m_sessionList.Detach(it);
}

int CQTKSessionMgr::DeleteSession(CQTKSessionListIterator& it)
{
    if (!it.IsValid()) {
        Log(QTK_LOG_ERROR, "|DeleteSession| - Invalid iterator");
        return 1;
    }
    m_sessionList.Delete(it);
    return 0;
}

// The live session (existing) goes into the composite before the composite is listed, and leaves its own
// node only then: a lookup of the phone finds its interfaces all along, also while the node waits for
// its users. Every failure leaves the new session with the caller and the live session with its node or
// in the listed composite.
int CQTKSessionMgr::AdoptIntoNewComposite(CQTKSession*& session, CQTKSession* newSession, QTKDeviceSessionInfo& info,
                                          CQTKSessionListIterator* existing)
{
    auto* composite = new (std::nothrow) CQTKMultiSession();
    if (!composite) {
        Log(QTK_LOG_ERROR,
            existing ? "|AdoptSession| - |AdoptSession| - Memory error2" : "|AdoptSession| - Memory error1");
        return 1;
    }
    if (existing) Log(QTK_LOG_WARNING, "|AdoptSession| - Populating a multi-session.");
    info.sessionType = QTK_SESSION_MULTI;
    composite->Initialize(info);
    composite->SetSessionType(QTK_SESSION_MULTI);
    CQTKSession* live = existing ? existing->GetSession() : nullptr;
    if (live) composite->AddSession(live);  // cannot refuse: the composite is empty
    CQTKSessionListIterator at(m_sessionList);
    if (!LinkAtFront(at, composite)) {
        if (live) composite->ReleaseSession(live);
        delete composite;
        return 1;
    }
    QTKLog(composite->GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|InsertSession| - type = (%#06x)",
           static_cast<unsigned>(QTK_SESSION_MULTI));
    if (live && PopSession(*existing) != live) {
        Log(QTK_LOG_WARNING, "|AdoptSession| - Can not pop up session");
        // The live session stays its own node's. The composite leaves the list as any session does: freed
        // once its users have gone, or parked with its node while one still holds it.
        composite->ReleaseSession(live);
        m_sessionList.Delete(at);
        return 1;
    }
    if (!composite->AddSession(newSession)) {
        if (!existing) m_sessionList.Delete(at);
        return 1;
    }
    session = composite;
    if (existing) Log(QTK_LOG_WARNING, "|AdoptSession| - Popped to populated multi.");
    return 0;
}

int CQTKSessionMgr::AdoptSession(CQTKSession*& session, CQTKSession* newSession, QTKDeviceSessionInfo& info,
                                 bool needed, bool* dropped)
{
    if (dropped) *dropped = false;
    if (!newSession) return 1;
    if (needed) return AdoptIntoNewComposite(session, newSession, info, nullptr);
    if (session) {
        if (session == newSession || HoldsSubSession(session, newSession)) return 0;
        return static_cast<CQTKMultiSession*>(session)->AddSession(newSession) ? 0 : 1;
    }
    CQTKSessionListIterator it(m_sessionList);
    if (!it.FindByTID(info.TID, true)) {
        if (InsertSession(newSession) != 0) return 1;
        return 0;
    }
    CQTKSession* existing = it.GetSession();
    const int existingType = existing->GetSessionType();
    const int newType = newSession->GetSessionType();
    if (existing == newSession) return 0;
    if (existingType == QTK_SESSION_USB && newType == QTK_SESSION_USB) {
        Log(QTK_LOG_NORMAL, "|AdoptSession| - Safely ignored.");
        // Ignored, but not kept: the new session and the handle it opened go now.
        if (dropped) {
            delete newSession;
            session = existing;
            *dropped = true;
        }
        return 0;
    }
    if (existingType == QTK_SESSION_MULTI && newType == QTK_SESSION_MULTI) {
        Log(QTK_LOG_ERROR, "|AdoptSession| - Add multi to multi.");
        return 0;
    }
    if (existingType == QTK_SESSION_MULTI) {
        Log(QTK_LOG_WARNING, "|AdoptSession| - Populated multi-session exists.");
        if (HoldsSubSession(existing, newSession)) return 0;
        return static_cast<CQTKMultiSession*>(existing)->AddSession(newSession) ? 0 : 1;
    }
    // A composite holds one session per session type: refuse before the live session moves.
    if (existingType == newType) return 1;
    return AdoptIntoNewComposite(session, newSession, info, &it);
}

void CQTKSessionMgr::PostInterfaceArrival(QTKInterfaceType type, CQTKSession* session, CQTKSession* composite,
                                          const CString& link)
{
    if (!session) return;
    const QTKDeviceId deviceId = session->GetDeviceId();
    CQTKSession* target = composite ? composite : session;
    CheckForInterfaceEvent(deviceId, type, target);
    CQTKSwitchRequest request;
    CQTKUSBConfigMgr* config = CQTKUSBConfigMgr::GetInstance();
    config->GetAutoSwitchSequence(type, target, request);
    const QTKInterfaceType announced = request.mode == 2 ? QTK_INTF_SWITCHED : type;
    if (request.mode != 1 || GetPostIntermediateIntf() != 0) {
        if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetInstance())
            dispatcher->PostNotification(
                announced == QTK_INTF_COMMUNICATION ? WM_QTK_MDMDEVICE_ARRIVAL : WM_QTK_DEVICE_ARRIVAL, deviceId,
                announced);
        if (!link.IsEmpty()) {
            CString lower = link;
            lower.MakeLower();
            CQTKSingleLock lock(m_announcedLock);
            m_announcedLinks.insert(lower.GetString());
        }
    }
    if (request.mode == 1) config->SwitchUSBConfig(target, request);
}

bool CQTKSessionMgr::TakeAnnouncedArrival(const CString& link)
{
    CString lower = link;
    lower.MakeLower();
    CQTKSingleLock lock(m_announcedLock);
    return m_announcedLinks.erase(lower.GetString()) != 0;
}
