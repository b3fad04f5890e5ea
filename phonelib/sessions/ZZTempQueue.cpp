// temporary (not committed): stand-ins until the device queue lands
#include "phonelib/sessions/QTKSession.h"
bool CQTKSession::QueueDeviceNotification(CQTKDeviceNotification* record) { delete record; return record != nullptr; }
DWORD CQTKSession::GetReadyWaitTime(DWORD wantedMs) { return wantedMs; }
