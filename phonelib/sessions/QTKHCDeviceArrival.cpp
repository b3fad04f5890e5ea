// The Tesmar host-controller road: the Tesmar test of an arrival, and the HC modem session that
// switches the modem into its working mode or announces it.
#include "phonelib/sessions/QTKHCDeviceArrival.h"

#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionFactories.h"
#include "phonelib/sessions/QTKSessionListIterator.h"

namespace qtk::tesmar {

namespace {

bool TesmarSetting(const char* key, CString& value)
{
    return CQTKSettings::GetString("TESMAR", key, value) == QTK_OK && !value.IsEmpty();
}

}  // namespace

int GetTesmarKind(const CQTKDeviceNotification* record)
{
    if (!record) return 0;
    if (IsEqualGUID(record->m_interfaceClass, GUID_HC_MODEM_INTERFACE)) return 1;
    if (!IsEqualGUID(record->m_interfaceClass, GUID_DEVINTERFACE_MODEM) || record->m_event != QTK_EVENT_ARRIVAL)
        return 0;
    CString service;
    CString sibling;
    CString id;
    if (!TesmarSetting("Service", service) ||
        CQTKUSBUtilities::FindDeviceInstanceEx(record->m_name, id, service, 0, nullptr) != QTK_OK ||
        !TesmarSetting("SiblingService", sibling))
        return 0;
    return CQTKUSBUtilities::FindDeviceInstanceEx(record->m_name, id, sibling, 1, nullptr) == QTK_OK ? 2 : 3;
}

bool IsTesmarDeviceAccepted(const CString& name, const CString&, int& kind)
{
    if (kind == 2) return true;
    if (kind != 1) return false;
    CString lower = name;
    CString description;
    CString friendly;
    if (lower.MakeLower().Find("pid_640a") >= 0 &&
        CQTKUSBUtilities::ValidateForHCModems(name, description, friendly) == QTK_OK)
        return true;
    kind = 0;
    return false;
}

}  // namespace qtk::tesmar

namespace {
constexpr int kModemSessionKind = 1;  // what every modem session reports as its kind
}  // namespace

CQTKSession* CQTKSession::CreateNewHCSession(const CString& tid, const CQTKDeviceNotification& record)
{
    const QTKDeviceId id = CQTKSessionMgr::AllocDeviceId(record, tid);
    if (id == QTK_NO_DEVICE_ID) return nullptr;
    CQTKSession* session = qtk::arrival::Factories().hcMdm();
    if (!session) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSession::CreateNewHCSession - Failed");
        return nullptr;
    }
    session->SetTID(tid);
    session->SetDeviceId(id);
    return session;
}

int CQTKSession::HandleHCDeviceArrival(const CString& tid, CQTKDeviceNotification* record)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || !record) return 0;
    // Stands on the position's session for the whole road, so that no other thread deletes it meanwhile.
    CQTKSessionListIterator at(mgr->GetSessionList());
    if (!at.FindByTID(tid, true) || at.GetSession()->GetKind() != kModemSessionKind) {
        // Made first, while the position's old session still holds the phone's device id; a
        // replacement that cannot be made leaves the old session alone.
        CQTKSession* fresh = CreateNewHCSession(tid, *record);
        if (!fresh) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKSession::HandleHCDeviceArrival - CreateNewHCSession failed");
            return 0;
        }
        if (at.IsValid()) mgr->DeleteSession(at);
        if (mgr->InsertSession(fresh) != 0) {
            delete fresh;
            return 0;
        }
        if (!at.FindByTID(tid, true)) return 0;
    }
    CQTKSession* session = at.GetSession();
    const QTKDeviceId id = session->GetDeviceId();
    if (session->AddInterface(record->m_name, tid) != QTK_INTF_COMMUNICATION) return 0;
    const std::int32_t switchMode = mgr->GetSwitchMode(id);
    if (switchMode != QTK_SWITCH_ALLOW && switchMode != QTK_SWITCH_NEGLECT_DUAL_MODEM) {
        qtk::arrival::PostArrival(id, QTK_INTF_COMMUNICATION);
        return 0;
    }
    int retries = 0;
    if (CQTKSettings::GetInt("TESMAR", "SwitchRetryCount_1_8", retries) != QTK_OK) return 0;
    bool switched = false;
    for (int i = 0; i < retries && !switched; ++i) switched = session->SwitchMode(switchMode, record->m_name);
    if (!switched) return 0;
    // The modem comes back in its working mode as a new arrival.
    mgr->DeleteSession(at);
    return 1;
}
