// What the arrival handlers share: the arrival record, message posting and the steps of the standard road.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"

class CQTKSession;
class CQTKMultiSession;

namespace qtk::arrival {

// Fills the arrival record from the record's link (product, configuration and interface strings,
// product id); the device id and session type are left to the handler.
void GetDeviceSessionInfo(QTKDeviceSessionInfo& info, const CQTKDeviceNotification& record);
// The link's product id is a key of DIAG_CMD with value 1.
bool IsDiagCmdDevice(const CString& link);

void PostPreconnect(QTKDeviceId deviceId);
void PostPredisconnect(QTKDeviceId deviceId);
void PostArrival(QTKDeviceId deviceId, QTKInterfaceType type);
// A handler's line: its tag, " - " and the text, category 2.
void HandlerLog(QTKDeviceId deviceId, std::int32_t level, const char* tag, const char* format, ...);

// One arrival on the standard road: the record's info, the phone's composite and whether a new one
// is needed, as PreInterfaceEnumProcess fixed them.
struct Arrival {
    const char* tag;
    const CQTKDeviceNotification* record;
    QTKDeviceSessionInfo info;
    CQTKMultiSession* composite = nullptr;
    bool needed = false;
};

// The arrival's start: fills the info, fixes the device id and posts the preconnect message; false (logged)
// without a device id. edit runs on the info before the device id is fixed.
bool BeginArrival(Arrival& a, const CString& tid, void (*edit)(QTKDeviceSessionInfo&) = nullptr);
// No session could be made for the interface: predisconnect, and the tag's failure line when logged.
int CreationFailed(Arrival& a, bool log);
// Sets the session type and initialises the new session from the info.
void InitializeSession(Arrival& a, CQTKSession& session, QTKSessionType type);
// The interface was not taken up: predisconnect, the new session deleted; 0.
int Discard(Arrival& a, CQTKSession* session);
// The arrival's end: adoption (a refusal discards the new session) and the arrival announcement.
int FinishArrival(Arrival& a, CQTKSession* session, QTKInterfaceType type);

}  // namespace qtk::arrival
