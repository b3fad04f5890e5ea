// The arrival record, the handlers' messages and the steps of the standard arrival road.
#include "phonelib/sessions/QTKArrivalInternal.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/log/LogText.h"

#include <cstdarg>

namespace qtk::arrival {

namespace {

void Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetInstance())
        dispatcher->PostNotification(message, wParam, lParam);
}

CString Lower(CString text)
{
    return text.MakeLower();
}

}  // namespace

void PostPreconnect(QTKDeviceId deviceId)
{
    Post(WM_QTK_DEVICE_PRECONNECT, deviceId, 0);
}
void PostPredisconnect(QTKDeviceId deviceId)
{
    Post(WM_QTK_DEVICE_PREDISCONNECT, deviceId, 0);
}
void PostArrival(QTKDeviceId deviceId, QTKInterfaceType type)
{
    Post(WM_QTK_DEVICE_ARRIVAL, deviceId, type);
}

void HandlerLog(QTKDeviceId deviceId, std::int32_t level, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    QTKLog(deviceId, level, QTK_LOGCAT_CORE, "%s - %s", tag, static_cast<const char*>(text));
}

void GetDeviceSessionInfo(QTKDeviceSessionInfo& info, const CQTKDeviceNotification& record)
{
    info.symbolicName = record.m_name;
    if (CQTKUSBUtilities::GetPIDFromSymbolicName(info.symbolicName, info.productId) != QTK_OK)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSession::GetDeviceSessionInfo - Invalid PID");
    info.productId.MakeLower();
    CQTKUSBUtilities::GetSerialFromSymbolicName(info.symbolicName, info.serial);
    const bool skip = IsEqualGUID(record.m_interfaceClass, GUID_NDIS_LAN_CLASS) && info.productId.Find("pid_7") >= 0;
    CQTKUSBUtilities::GetStringDescriptor(info.symbolicName, CQTKUSBUtilities::STRING_PRODUCT, info.product);
    if (Lower(info.symbolicName).Find("usbstor") >= 0)
        info.interfaceName = "Corvalin MSD Interface";
    else if (!skip)
        CQTKUSBUtilities::GetStringDescriptor(info.symbolicName, CQTKUSBUtilities::STRING_INTERFACE,
                                              info.interfaceName);
    if (!skip && !CQTKUSBConfigMgr::IsFlashInterface(info.interfaceName)) {
        CQTKUSBUtilities::GetStringDescriptor(info.symbolicName, CQTKUSBUtilities::STRING_CONFIGURATION,
                                              info.configuration);
        info.configuration.Trim();
    }
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "ProdDesc = (%s) ",
           platform::LogText(info.product).GetString());
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "ConfDesc = (%s) ",
           platform::LogText(info.configuration).GetString());
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "IntfDesc = (%s) ",
           platform::LogText(info.interfaceName).GetString());
    // The maker's vendor texts are the QTK_VIDS values.
    if (info.product.IsEmpty() && CQTKUSBUtilities::IsKnownVendor(info.symbolicName)) info.product = "Corvalin Device";
}

bool IsDiagCmdDevice(const CString& link)
{
    CString pid;
    if (link.IsEmpty() || CQTKUSBUtilities::GetPIDFromSymbolicName(link, pid) != QTK_OK) return false;
    int value = 0;
    CQTKSettings::GetIntWithDefault("DIAG_CMD", pid, &value, value);
    return value == 1;
}

bool BeginArrival(Arrival& a, const CString& tid, void (*edit)(QTKDeviceSessionInfo&))
{
    GetDeviceSessionInfo(a.info, *a.record);
    a.info.TID = tid;
    if (edit) edit(a.info);
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (mgr) mgr->PreInterfaceEnumProcess(*a.record, a.info, a.composite, a.needed);
    if (!mgr || a.info.deviceId == QTK_NO_DEVICE_ID) {
        HandlerLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, a.tag, "Unable to get a valid device id.");
        return false;
    }
    PostPreconnect(a.info.deviceId);
    return true;
}

int CreationFailed(Arrival& a, bool log)
{
    PostPredisconnect(a.info.deviceId);
    if (log) HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "Failed to create session");
    return 0;
}

void InitializeSession(Arrival& a, CQTKSession& session, QTKSessionType type)
{
    a.info.sessionType = type;
    session.Initialize(a.info);
}

int Discard(Arrival& a, CQTKSession* session)
{
    PostPredisconnect(a.info.deviceId);
    delete session;
    return 0;
}

int FinishArrival(Arrival& a, CQTKSession* session, QTKInterfaceType type)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    CQTKSession* composite = a.composite;
    bool dropped = false;
    if (!mgr || mgr->AdoptSession(composite, session, a.info, a.needed, &dropped) != 0) return Discard(a, session);
    if (dropped)
        mgr->PostInterfaceArrival(type, composite, nullptr, a.info.symbolicName);
    else
        mgr->PostInterfaceArrival(type, session, composite, a.info.symbolicName);
    return 1;
}

}  // namespace qtk::arrival
