// Arrival handlers: placeholders until the handler bodies land.
#include "phonelib/sessions/QTKArrivalHandlers.h"

namespace qtk::arrival {

int HandleGeneric(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleModem(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleSelectiveSuspend(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleBlan(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleR9V(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleComPort(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleAdb(const CString&, CQTKDeviceNotification*) { return 0; }
int HandleHCDevice(const CString&, CQTKDeviceNotification*) { return 0; }

}  // namespace qtk::arrival
