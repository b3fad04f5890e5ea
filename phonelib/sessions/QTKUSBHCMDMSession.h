// The modem session of a Tesmar phone behind its USB host controller: it records the modem port
// without opening it, and can switch the phone into modem mode with "AT+MODE=8" itself.
#pragma once

#include "phonelib/sessions/QTKUSBMDMSession.h"

class CQTKUSBHCMDMSession : public CQTKUSBMDMSession {
public:
    CQTKUSBHCMDMSession();

    // The recorded type of the link, or a new record of type 17 without a handle; 17.
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    // True when the phone left for its other mode (or no switch was asked for).
    bool SwitchMode(int mode, const CString& link) override;
};
