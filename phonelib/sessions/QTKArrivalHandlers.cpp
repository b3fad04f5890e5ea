// Arrival handlers of the generic classes, selective suspend and ADB.
#include "phonelib/sessions/QTKArrivalHandlers.h"

#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKSessionFactories.h"

namespace qtk::arrival {

namespace {

struct GenericClass {
    const GUID* interfaceClass;
    QTKInterfaceType interfaceType;
    QTKSessionType sessionType;
};

const GenericClass kGenericClasses[] = {
    {&GUID_DEVINTERFACE_DISK, QTK_INTF_MSD, QTK_SESSION_DISK},
    {&GUID_DEVINTERFACE_IMAGE, QTK_INTF_PTP, QTK_SESSION_PTP},
    {&GUID_GENERIC_PHONE_INTERFACE, QTK_INTF_MTP, QTK_SESSION_MTP},
    {&GUID_DEVINTERFACE_HID, QTK_INTF_HID, QTK_SESSION_HID},
};

GenericClass MapGenericClass(const GUID& cls)
{
    for (const GenericClass& row : kGenericClasses)
        if (IsEqualGUID(cls, *row.interfaceClass)) return row;
    return {nullptr, QTK_INTF_UNDEFINED, QTK_SESSION_NONE};
}

// The record of a generic interface: the base session has no AddInterface of its own.
void AppendGenericRecord(CQTKGenericSession& session, const CString& link, QTKInterfaceType type)
{
    BYTE descriptor[CQTKUSBUtilities::kInterfaceDescriptorSize] = {};
    if (CQTKUSBUtilities::GetInterfaceDescriptor(link, descriptor) != QTK_OK)
        HandlerLog(session.GetDeviceId(), QTK_LOG_WARNING, "|iGeneric|", "IntfDesc failed");
    const char* name = QTKInterfaceTypeToName(type);
    CQTKInterfaceInfo info(link, name ? name : "", QTK_INVALID_HANDLE, type);
    info.SetDescriptorBytes(descriptor);
    session.AppendInterface(info);
}

// The standard road for a session class whose AddInterface takes the link and the interface string.
int PlainRoad(Arrival& a, const CString& tid, CQTKSession* (*create)(), QTKSessionType type, const char* undefinedLine,
              void (*edit)(QTKDeviceSessionInfo&) = nullptr)
{
    if (!BeginArrival(a, tid, edit)) return 0;
    CQTKSession* session = create();
    if (!session) return CreationFailed(a, true);
    InitializeSession(a, *session, type);
    QTKInterfaceType added = session->AddInterface(a.info.symbolicName, a.info.interfaceName);
    if (added == QTK_INTF_UNDEFINED) {
        Discard(a, session);
        HandlerLog(a.info.deviceId, QTK_LOG_WARNING, a.tag, "%s", undefinedLine);
        return 0;
    }
    return FinishArrival(a, session, added);
}

}  // namespace

int HandleGeneric(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{"|hGENERIC|", n};
    const GenericClass mapped = MapGenericClass(n->m_interfaceClass);
    if (!BeginArrival(a, tid)) return 0;
    auto* session = static_cast<CQTKGenericSession*>(CreateGenericSession());
    if (!session) return CreationFailed(a, true);
    InitializeSession(a, *session, mapped.sessionType);
    if (!session->HasInterface(a.info.symbolicName))
        AppendGenericRecord(*session, a.info.symbolicName, mapped.interfaceType);
    return FinishArrival(a, session, mapped.interfaceType);
}

int HandleSelectiveSuspend(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{"|hSS|", n};
    return PlainRoad(a, tid, Factories().selectiveSuspend, QTK_SESSION_SELECTIVE_SUSPEND, "Undefined interface",
                     [](QTKDeviceSessionInfo& info) { info.interfaceName = "Corvalin Selective Suspend Interface"; });
}

int HandleAdb(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{"|hADB|", n};
    return PlainRoad(a, tid, Factories().adb, QTK_SESSION_ADB, "Undefined interface");
}

}  // namespace qtk::arrival
