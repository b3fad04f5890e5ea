// Arrival handlers of the modem classes and of COM ports.
#include "phonelib/sessions/QTKArrivalHandlers.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "phonelib/sessions/QTKSessionFactories.h"
#include "platform/log/LogText.h"

namespace qtk::arrival {

namespace {

void RenameCommunications(QTKDeviceSessionInfo& info)
{
    if (info.interfaceName.Find("Corvalin Communications") >= 0)
        info.interfaceName = "Corvalin Communication Interface";
}

bool IsNeglectedModemPid(const CString& pid)
{
    CString pids;
    if (pid.IsEmpty() || CQTKSettings::GetString("NEGLECT_MODEM", "MODEM_MODE_PIDS", pids) != QTK_OK || pids.IsEmpty())
        return false;
    return pids.MakeLower().Find(pid) >= 0;
}

// The DIAG road: the record named by the interface string becomes the QC interface; 0 when the
// phone is neither in DIAG mode nor can be put there.
QTKInterfaceType AddDiagInterface(CQTKSession& session, const QTKDeviceSessionInfo& info)
{
    session.AddInterface(info.symbolicName, info.interfaceName);
    if (!session.IsInDiagMode(info.interfaceName) && !session.ActiveDiagMode(info.interfaceName))
        return QTK_INTF_UNDEFINED;
    // The supervisor routes a phone's commands by the record's type: this one now carries DIAG.
    const QTKHandle handle = session.SetInterfaceTypeByDescription(info.interfaceName, QTK_INTF_QC);
    if (handle != QTK_INVALID_HANDLE) {
        session.SetSessionType(QTK_SESSION_DIAG_MODEM);
        Factories().addDiagDevice(session, handle);
    }
    return QTK_INTF_QC;
}

// True when a session holds an interface of the same device node as the link: the node's modem-class
// interface names the same COM port, which must not be opened a second time.
bool PortHeldBySession(const CString& link)
{
    CString node;
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || CQTKUSBUtilities::GetDeviceInstanceID(link, node) != QTK_OK) return false;
    CQTKSessionListIterator it(mgr->GetSessionList());
    while (it.Next()) {
        CQTKInterfaceInfoArray all;
        it.GetSession()->GetAllInterface(all);
        for (const CQTKInterfaceInfo& info : all) {
            CString other;
            if (CQTKUSBUtilities::GetDeviceInstanceID(info.m_symbolicLink, other) == QTK_OK &&
                other.CompareNoCase(node) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

int HandleModem(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{"|hMDM|", n};
    if (!BeginArrival(a, tid, RenameCommunications)) return 0;
    CQTKSession* session = CreateModemSession(*n, a.info);
    if (!session) return CreationFailed(a, false);
    session->Initialize(a.info);
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    const std::int32_t switchMode = mgr ? mgr->GetSwitchMode(a.info.deviceId) : 0;
    const bool diag = IsDiagCmdDevice(a.info.symbolicName) && switchMode == QTK_SWITCH_ALLOW_MODEM_UNLESS_DIAG;
    if (switchMode == QTK_SWITCH_NEGLECT_DUAL_MODEM && CQTKUSBConfigMgr::IsDualModemConfig(a.info)) {
        Discard(a, session);
        HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "(%s) Negelected.",
                   platform::LogText(a.info.symbolicName).GetString());
        return 0;
    }
    if (IsNeglectedModemPid(session->GetPID())) {
        Discard(a, session);
        HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "(%s) Neglected.",
                   platform::LogText(a.info.symbolicName).GetString());
        return 0;
    }
    QTKInterfaceType type = diag ? AddDiagInterface(*session, a.info) : Factories().addModemInterface(*session, a.info);
    if (type == QTK_INTF_UNDEFINED) return Discard(a, session);
    return FinishArrival(a, session, type);
}

int HandleComPort(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{"|hQC|", n};
    if (PortHeldBySession(n->m_name)) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, a.tag, "(%s) Port held by a session already.",
                   platform::LogText(n->m_name).GetString());
        return 0;
    }
    if (!BeginArrival(a, tid)) return 0;
    CQTKSession* session = Factories().usbMdm();
    if (!session) return CreationFailed(a, true);
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    if (CQTKUSBConfigMgr::IsATInterface(a.info.interfaceName)) {
        InitializeSession(a, *session, QTK_SESSION_AT_MODEM);
    } else {
        InitializeSession(a, *session, QTK_SESSION_DIAG_MODEM);
        type = Factories().addModemInterface(*session, a.info);
        if (type == QTK_INTF_QC && session->IsInDiagMode("QC Interface")) {
            Factories().addDiagDevice(*session, session->FindInterfaceHandle("QC Interface"));
            return FinishArrival(a, session, type);
        }
    }
    type = Factories().addModemInterface(*session, a.info);
    if (type != QTK_INTF_AT_COMM) {
        Discard(a, session);
        HandlerLog(a.info.deviceId, QTK_LOG_ERROR, a.tag, "Discarded undefined interface");
        return 0;
    }
    HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "AT interface");
    return FinishArrival(a, session, type);
}

}  // namespace qtk::arrival
