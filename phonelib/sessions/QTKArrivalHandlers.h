// Arrival handlers of the device-change thread: one per interface class, each taking up one interface.
#pragma once

#include "phonelib/core/QTKRecords.h"

class CQTKSession;

namespace qtk::arrival {

// Every handler takes the TID of the interface's USB position and the queued record, runs on the
// device-change thread only, and answers 1 when the interface was taken up, 0 otherwise.
int HandleGeneric(const CString& tid, CQTKDeviceNotification* n);  // disk, still image, MTP, HID
int HandleModem(const CString& tid, CQTKDeviceNotification* n);    // the modem classes
int HandleSelectiveSuspend(const CString& tid, CQTKDeviceNotification* n);
int HandleBlan(const CString& tid, CQTKDeviceNotification* n);  // NDIS LAN adapters
int HandleR9V(const CString& tid, CQTKDeviceNotification* n);   // the maker's USB driver class
int HandleComPort(const CString& tid, CQTKDeviceNotification* n);
int HandleAdb(const CString& tid, CQTKDeviceNotification* n);

// The BLAN handler's queries of a network session: the phone's address and services, each service
// connected; the types connected, in order. Sessions of other classes are left alone.
void AddBlanInterfaces(CQTKSession& session, const CString& link, CArray<QTKInterfaceType>& types);

}  // namespace qtk::arrival
