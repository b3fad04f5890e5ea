// Session factories of the arrival handlers: one per session class, each answering none when the
// class cannot be made, with the class-specific steps the handlers need from those sessions.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"
#include "phonelib/sessions/QTKSession.h"

namespace qtk::arrival {

// The plain session of the generic classes (disk, still image, MTP, HID): the base session, which
// keeps the records its handler appends.
class CQTKGenericSession : public CQTKSession {
public:
    using CQTKSession::AppendInterface;
};

// The table the handlers create sessions through; a slot answers none (or 0) for a class that
// cannot be made. Classes land in the default table as they are built.
struct SessionFactories {
    CQTKSession* (*usb)();     // the maker's USB driver
    CQTKSession* (*tiUsb)();   // the maker's driver on a TI boot ROM
    CQTKSession* (*usbMdm)();  // COM ports and plain modems
    CQTKSession* (*orrikMdm)();
    CQTKSession* (*velmoMdm)();
    CQTKSession* (*blanSocket)(const CString& link);
    CQTKSession* (*adb)();
    CQTKSession* (*selectiveSuspend)();
    CQTKSession* (*hcMdm)();
    // The modem session's AddInterfaceWithRetry: the interface type, 0 when none could be added.
    QTKInterfaceType (*addModemInterface)(CQTKSession& modem, const QTKDeviceSessionInfo& info);
    // The BLAN session's address and service queries, then its services added; the types added.
    void (*addBlanInterfaces)(CQTKSession& blan, const CString& link, CArray<QTKInterfaceType>& types);
    // Hands the phone's DIAG interface to the DIAG supervisor.
    void (*addDiagDevice)(CQTKSession& session, QTKHandle handle);
};

const SessionFactories& Factories();
// Replaces the table (tests stand sessions of their own in); nullptr restores the default.
void SetFactories(const SessionFactories* factories);
const SessionFactories& DefaultFactories();

CQTKSession* CreateGenericSession();
// The modem session for the record's class and product (VELMO_MODEM); sets the info's session type
// to 2 and may rename its interface string; none when the session cannot be made.
CQTKSession* CreateModemSession(const CQTKDeviceNotification& record, QTKDeviceSessionInfo& info);
// The session a detection session reads a product string through; none for other classes.
CQTKSession* CreateSessionByInterfaceClass(const CQTKDeviceNotification& record);

}  // namespace qtk::arrival
