// The session over a phone's selective-suspend interface: it opens the interface and keeps it open
// while the phone is attached; nothing is ever read or written through it.
#pragma once

#include "phonelib/sessions/QTKSession.h"

class CQTKUSBSSSession : public CQTKSession {
public:
    CQTKUSBSSSession() = default;
    ~CQTKUSBSSSession() override;

    // The base Initialize; the record of the info's link also takes the info's interface string.
    int Initialize(const QTKDeviceSessionInfo& info) override;
    // 25, or 0 when the interface cannot be opened or its descriptor read; a link already recorded
    // only takes the new description.
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    // 0, or 75 when no record has that description.
    int CloseInterface(CString description) override;
    bool RemoveAllInterfaces() override;
    void CloseAllInterfaces() override;
};
