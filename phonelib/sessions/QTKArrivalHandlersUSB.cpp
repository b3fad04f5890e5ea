// Arrival handlers of the maker's driver class (with its flash road).
#include "phonelib/sessions/QTKArrivalHandlers.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSessionFactories.h"
#include "platform/log/LogText.h"

namespace qtk::arrival {

namespace {

CString FlashDescription(const CString& name)
{
    if (name == "pbi") return "Corvalin Boot";
    if (name == "Freescale Flash") return "Corvalin Flash";
    return name;
}

void TakeUpTestCommand(CQTKSession& session, QTKInterfaceType type, CString link)
{
    if (type != QTK_INTF_TEST_COMMAND) return;
    session.SetTCIProtocol(link);
    session.CheckAndSetTCIAutoInitStatus();
}

// The interface could not be opened (the phone left between the existence check and the open): no
// session without interfaces may stay behind to answer for the next phone at this port.
int NotTakenUp(const char* tag, const QTKDeviceSessionInfo& info, CQTKSession* created)
{
    HandlerLog(info.deviceId, QTK_LOG_WARNING, tag, "Interface not opened (%s)",
               platform::LogText(info.symbolicName).GetString());
    PostPredisconnect(info.deviceId);
    delete created;
    return 0;
}

int HandleFlash(QTKDeviceSessionInfo& info, const CQTKDeviceNotification& record)
{
    const char* tag = "|FLASH|";
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return 0;
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = nullptr;
    bool created = false;
    if (it.FindByTID(info.TID, true)) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "Session exist");
        session = it.GetSession();
        info.deviceId = session->GetDeviceId();
    } else {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "New flash (R9V) session needed.");
        info.deviceId = CQTKSessionMgr::AllocDeviceId(record, info.TID);
        if (info.deviceId == QTK_NO_DEVICE_ID) return 0;
        info.sessionType = QTK_SESSION_USB_FLASH;
        session = Factories().usb();
        if (!session) return 0;
        session->Initialize(info);
        created = true;
    }
    PostPreconnect(info.deviceId);
    if (session->HasInterface(info.symbolicName)) return 1;
    QTKInterfaceType type = session->AddInterface(info.symbolicName, FlashDescription(info.interfaceName));
    if (!session->HasInterface(info.symbolicName)) return NotTakenUp(tag, info, created ? session : nullptr);
    if (created && mgr->InsertSession(session) != 0) {
        PostPredisconnect(info.deviceId);
        delete session;
        return 0;
    }
    if (type != QTK_INTF_UNDEFINED) mgr->CheckForInterfaceEvent(info.deviceId, QTK_INTF_FLASH, session);
    session->UpdateProductString();
    PostArrival(session->GetDeviceId(), type);
    return 1;
}

// Finds the phone's session for a driver-class arrival; none (with needNew or needed set) when one
// must be made.
CQTKSession* FindR9VSession(CQTKSessionListIterator& it, QTKDeviceSessionInfo& info, CQTKMultiSession*& composite,
                            bool& needNew, bool& needed)
{
    const char* tag = "|hR9V|";
    CQTKSession* session = nullptr;
    const bool dual = CQTKUSBConfigMgr::CheckingDual(info);
    if (!it.FindByTID(info.TID, true)) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag,
                   dual ? "New multi session needed." : "New R9V session needed.");
        (dual ? needed : needNew) = true;
        return nullptr;
    }
    CQTKSession* found = it.GetSession();
    info.deviceId = found->GetDeviceId();
    if (!dual) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "R9V session exist.");
        return found;
    }
    HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "Multi session exist.");
    if (found->GetSessionType() == QTK_SESSION_MULTI) {
        composite = static_cast<CQTKMultiSession*>(found);
        composite->GetSessionByType(QTK_SESSION_USB, &session);
    }
    if (!session) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "New R9V session needed.");
        needNew = true;
    }
    return session;
}

}  // namespace

int HandleR9V(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    const char* tag = "|hR9V|";
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return 0;
    QTKDeviceSessionInfo info;
    GetDeviceSessionInfo(info, *n);
    info.TID = tid;
    if (CQTKUSBConfigMgr::IsFlashInterface(info.interfaceName)) return HandleFlash(info, *n);
    if (!CQTKUSBConfigMgr::IsDualConfigDevice(info.configuration)) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, tag, "Fake configuration.");
        // A switch that went out takes the phone to its real configuration: nothing was taken up.
        CQTKUSBConfigMgr::GetInstance()->SwitchInterface(8, info.symbolicName, QTK_INTF_UNDEFINED, QTK_INVALID_HANDLE);
        return 0;
    }
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKMultiSession* composite = nullptr;
    bool needNew = false;
    bool needed = false;
    CQTKSession* session = FindR9VSession(it, info, composite, needNew, needed);
    const bool created = needNew || needed;
    if (created) {
        if (!composite) info.deviceId = CQTKSessionMgr::AllocDeviceId(*n, info.TID);
        if (info.deviceId == QTK_NO_DEVICE_ID) return 0;
        if (info.symbolicName.Find("vid_0451") >= 0) HandlerLog(info.deviceId, QTK_LOG_NORMAL, tag, "TI USB.");
        session = info.symbolicName.Find("vid_0451") >= 0 ? Factories().tiUsb() : Factories().usb();
        if (!session) return 0;
        info.sessionType = QTK_SESSION_USB;
        session->Initialize(info);
    }
    PostPreconnect(info.deviceId);
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    if (!session->HasInterface(info.symbolicName)) {
        type = session->AddInterface(info.symbolicName, info.interfaceName);
        if (!session->HasInterface(info.symbolicName)) return NotTakenUp(tag, info, created ? session : nullptr);
        TakeUpTestCommand(*session, type, info.symbolicName);
    }
    // Adoption may take the found session out of the list to group it, and waits for its users:
    // this iterator must not be one of them.
    if (!composite) it.Reset();
    CQTKSession* adopted = composite;
    bool dropped = false;
    if (mgr->AdoptSession(adopted, session, info, needed, created ? &dropped : nullptr) != 0) {
        PostPredisconnect(info.deviceId);
        if (created) delete session;
        return 0;
    }
    if (dropped)
        mgr->PostInterfaceArrival(type, adopted, nullptr, info.symbolicName);  // the new session is gone
    else
        mgr->PostInterfaceArrival(type, session, adopted, info.symbolicName);
    return 1;
}

}  // namespace qtk::arrival
