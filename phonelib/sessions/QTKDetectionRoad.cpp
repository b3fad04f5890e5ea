// The detection-mode road (init mode 2): one detection session per USB position reports each arrival
// and removal to the detection callbacks and runs the position's automatic switch.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKDetectionSession.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "platform/log/LogText.h"

#include <memory>
#include <new>

namespace {

// Stands the iterator on the position's detection session, making and listing one when the
// position has none; false (logged) when none can be had.
bool FindOrMakeDetectionSession(CQTKSessionMgr& mgr, const CQTKDeviceNotification& record, const CString& tid,
                                CQTKSessionListIterator& at)
{
    // A session already listed for the position is accepted only if it is a detection session; one
    // of another kind gives false and the arrival is dropped. This check is what makes the
    // static_cast in DetectionArrival valid.
    if (at.FindByTID(tid, true)) return dynamic_cast<CQTKDetectionSession*>(at.GetSession()) != nullptr;
    QTKDeviceSessionInfo info;
    qtk::arrival::GetDeviceSessionInfo(info, record);
    info.TID = tid;
    info.sessionType = QTK_SESSION_DETECTION;
    info.deviceId = CQTKSessionMgr::AllocDeviceId(record, tid);
    if (info.deviceId == QTK_NO_DEVICE_ID) return false;
    std::unique_ptr<CQTKDetectionSession> session(new (std::nothrow) CQTKDetectionSession());
    if (!session) {
        QTKLog(info.deviceId, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "|DETECT| - Failed to create session");
        return false;
    }
    session->Initialize(info);
    // Until the insertion succeeds the unique_ptr owns the session, so a refused one is destroyed
    // here. Ownership is given up only afterwards, as the listed session must outlive this
    // function.
    if (mgr.InsertSession(session.get()) != 0) return false;
    session.release();
    // The first lookup found nothing, so a second one is needed to stand the iterator on the new
    // session.
    return at.FindByTID(tid, true);
}

int DetectionArrival(CQTKSessionMgr& mgr, CQTKDeviceNotification& record)
{
    CString tid;
    CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance();
    if (!ids || !ids->GetTIDForDevice(record.m_name, tid)) return 0;
    CQTKSessionListIterator at(mgr.GetSessionList());
    if (!FindOrMakeDetectionSession(mgr, record, tid, at)) return 0;
    auto* session = static_cast<CQTKDetectionSession*>(at.GetSession());
    const QTKInterfaceType type = session->AddInterface(record);
    CQTKSwitchRequest request;
    CQTKUSBConfigMgr* config = CQTKUSBConfigMgr::GetInstance();
    config->GetAutoSwitchSequence(type, session, request);
    // With mode 1 and a post-intermediate setting of 0 the callbacks hear nothing of this arrival
    // and only the switch runs. With mode 1 and a nonzero setting the report comes first, then the
    // switch; with another mode there is only the report.
    if (request.mode != 1 || CQTKSessionMgr::GetPostIntermediateIntf() != 0) session->ProcessNotification(&record);
    if (request.mode == 1) config->SwitchUSBConfig(session, request);
    return 0;
}

int DetectionRemoval(CQTKSessionMgr& mgr, CQTKDeviceNotification& record)
{
    if (std::unique_ptr<CQTKSessionListIterator> it = mgr.GetDeviceIterator(record.m_name)) {
        auto* session = dynamic_cast<CQTKDetectionSession*>(it->GetSession());
        // A busy session's removal is reported only when intermediate interfaces are to be posted,
        // matching the arrival side.
        if (session && (!session->IsBusy() || CQTKSessionMgr::GetPostIntermediateIntf() != 0))
            session->ProcessNotification(&record);
    }
    // The callbacks got the name as it came; the switch events are keyed by lower-case links.
    record.m_name.MakeLower();
    // Runs even when no detection session was found or the report was held back; its result is the
    // handler's result for a removal.
    return CQTKSession::DeviceRemoval(CString(), &record);
}

}  // namespace

int CQTKSession::HandleDetectionNotification(CQTKDeviceNotification* record)
{
    if (!record) return 0;
    CString lower = record->m_name;
    // Only the copy is lowered, so the record keeps its spelling for the callbacks. A name
    // containing "com" skips the vendor check: "COM3" becomes "com3", Find gives 0, and
    // ValidateVendor is not called.
    if (lower.MakeLower().Find("com") < 0 && CQTKUSBUtilities::ValidateVendor(record->m_name) != QTK_OK) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSession::HandleDetectionNotification -  (%s)",
               platform::LogText(record->m_name).GetString());
        return 0;
    }
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return 0;
    if (record->m_event == QTK_EVENT_ARRIVAL) return DetectionArrival(*mgr, *record);
    if (record->m_event == QTK_EVENT_REMOVAL) return DetectionRemoval(*mgr, *record);
    return 0;
}
