// The modem session of a Velmo phone: its modem is the "TI Modem Interface", switched into flash
// mode with "AT+MFLAG" and "AT+MRES", and optionally validated with "AT+CGMR".
#pragma once

#include "phonelib/sessions/QTKUSBMDMSession.h"

class CQTKUSBVelmoMDMSession : public CQTKUSBMDMSession {
public:
    ~CQTKUSBVelmoMDMSession() override;

    // 0 once the phone's modem has gone (it left for flash mode), 1 after the last pass.
    QTKResultCode SendFlashCommand() override;
    // With VELMOPING set, valid once the interface has a handle; the ping's outcome is only logged.
    bool IsDeviceValid(const CString& description) override;
};
