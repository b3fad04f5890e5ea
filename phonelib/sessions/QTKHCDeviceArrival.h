// The Tesmar family's modems behind their own host controller: which arrivals they are, and (in
// CQTKSession::HandleHCDeviceArrival) the road that switches them into their working mode.
#pragma once

#include "phonelib/core/QTKRecords.h"

namespace qtk::tesmar {

// 0 not a Tesmar device; 1 the host-controller modem class; 2 a modem whose node carries the Tesmar
// service and has a sibling with the sibling service; 3 the same without that sibling.
int GetTesmarKind(const CQTKDeviceNotification* record);
// Kind 1 with "pid_640a" in the name on a node the USB utilities take for a host-controller modem,
// or kind 2. A kind 1 that fails becomes 0.
bool IsTesmarDeviceAccepted(const CString& name, const CString& tid, int& kind);

}  // namespace qtk::tesmar
