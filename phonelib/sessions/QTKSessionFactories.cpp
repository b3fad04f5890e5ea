// Session factories of the arrival handlers.
#include "phonelib/sessions/QTKSessionFactories.h"

#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKArrivalHandlers.h"
#include "phonelib/sessions/QTKADBSession.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "phonelib/sessions/QTKTIUSBSession.h"
#include "phonelib/sessions/QTKUSBHCMDMSession.h"
#include "phonelib/sessions/QTKUSBMDMSession.h"
#include "phonelib/sessions/QTKUSBOrrikMDMSession.h"
#include "phonelib/sessions/QTKUSBSSSession.h"
#include "phonelib/sessions/QTKUSBSession.h"
#include "phonelib/sessions/QTKUSBVelmoMDMSession.h"

#include <atomic>
#include <new>

namespace qtk::arrival {

namespace {

// Covers the standard modem class and the four phone modem classes. CreateSessionByInterfaceClass
// relies on it to send all five to the plain modem slot.
bool IsModemClass(const GUID& cls)
{
    for (const GUID* modem :
         {&GUID_DEVINTERFACE_MODEM, &GUID_PHONE_MODEM_1, &GUID_PHONE_MODEM_2, &GUID_PHONE_MODEM_3, &GUID_PHONE_MODEM_4})
        if (IsEqualGUID(cls, *modem)) return true;
    return false;
}

template <typename Session>
CQTKSession* Make()
{
    // A failed allocation gives nullptr instead of an exception, which is how a slot answers that
    // no session could be made.
    return new (std::nothrow) Session();
}

// Sessions of the plain modem slot are modem sessions; the others have no modem interfaces to add.
QTKInterfaceType AddModemInterface(CQTKSession& session, const QTKDeviceSessionInfo& info)
{
    auto* modem = dynamic_cast<CQTKUSBMDMSession*>(&session);
    return modem ? modem->AddInterfaceWithRetry(info.symbolicName, info.interfaceName)
                 : QTKInterfaceType{QTK_INTF_UNDEFINED};
}

// Filled by position, so the entries must stay in the member order of SessionFactories. Several
// slots share one signature, and the compiler would accept two of them swapped.
const SessionFactories kDefault = {
    Make<CQTKUSBSession>,
    Make<CQTKTIUSBSession>,
    Make<CQTKUSBMDMSession>,
    Make<CQTKUSBOrrikMDMSession>,
    Make<CQTKUSBVelmoMDMSession>,
    [](const CString& link) -> CQTKSession* { return new (std::nothrow) CQTKBlanSocketSession(link); },
    Make<CQTKADBSession>,
    Make<CQTKUSBSSSession>,
    Make<CQTKUSBHCMDMSession>,
    AddModemInterface,
    AddBlanInterfaces,
    [](CQTKSession& session, QTKHandle handle) {
        // Without a supervisor instance the handle is not passed on and the caller is not told.
        if (CQTKDiagSupervisor* diag = CQTKDiagSupervisor::GetInstance()) diag->AddDevice(&session, handle);
    },
};

// Holds a pointer and no copy, so a table given to SetFactories must outlive its use. The atomic
// covers the switch of the pointer, not changes inside a table.
std::atomic<const SessionFactories*> g_factories{&kDefault};

}  // namespace

const SessionFactories& Factories()
{
    return *g_factories.load();
}

const SessionFactories& DefaultFactories()
{
    return kDefault;
}

void SetFactories(const SessionFactories* factories)
{
    g_factories = factories ? factories : &kDefault;
}

CQTKSession* CreateGenericSession()
{
    return new (std::nothrow) CQTKGenericSession();
}

// Picks the kind in order: interface class first, then the product list, else plain. The session
// type is set even when the factory answers none, so callers must test the returned pointer.
CQTKSession* CreateModemSession(const CQTKDeviceNotification& record, QTKDeviceSessionInfo& info)
{
    CString velmo;
    CQTKSettings::GetString("VELMO_MODEM", "VELMO_MODEM_PIDS", velmo);
    int kind = QTK_MODEM_KIND_PLAIN;
    if (IsEqualGUID(record.m_interfaceClass, GUID_PHONE_MODEM_1) ||
        IsEqualGUID(record.m_interfaceClass, GUID_PHONE_MODEM_2)) {
        kind = QTK_MODEM_KIND_ORRIK;
    } else if (!velmo.IsEmpty()) {
        // A substring search in the lowercased list, with the product id taken as it stands. With
        // the list "12AB,34CD" and the id "34cd", Find answers 5 and the kind becomes Velmo; an id
        // that is not in the list gives -1 and stays plain.
        if (!info.productId.IsEmpty() && velmo.MakeLower().Find(info.productId) >= 0) {
            kind = QTK_MODEM_KIND_VELMO;
            // Replaces whatever name the caller supplied, unlike the plain default below, which
            // fills an empty name only.
            info.interfaceName = "TI Modem Interface";
        }
    } else {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE, "|hMDM| - Non Velmo");
    }
    // An Orrik session may therefore go on with an empty interface name.
    if (info.interfaceName.IsEmpty() && kind == QTK_MODEM_KIND_PLAIN)
        info.interfaceName = "Corvalin Communication Interface";
    const SessionFactories& f = Factories();
    CQTKSession* session = kind == QTK_MODEM_KIND_ORRIK   ? f.orrikMdm()
                           : kind == QTK_MODEM_KIND_VELMO ? f.velmoMdm()
                                                          : f.usbMdm();
    info.sessionType = QTK_SESSION_MODEM;
    if (session) session->SetModemKind(kind);
    return session;
}

// Goes by class alone: the Orrik and Velmo choice of CreateModemSession is not made here, and a
// phone modem class gets the plain modem session.
CQTKSession* CreateSessionByInterfaceClass(const CQTKDeviceNotification& record)
{
    const SessionFactories& f = Factories();
    if (IsModemClass(record.m_interfaceClass)) return f.usbMdm();
    if (IsEqualGUID(record.m_interfaceClass, GUID_R9V_DEVICE_INTERFACE)) return f.usb();
    if (IsEqualGUID(record.m_interfaceClass, GUID_NDIS_LAN_CLASS)) return f.blanSocket(record.m_name);
    return nullptr;
}

}  // namespace qtk::arrival
