// The session of one USB position in detection mode (init mode 2): records the device's interfaces
// without opening them and turns every arrival or removal into a detection record for the callbacks.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKSession.h"

class CQTKDetectionSession : public CQTKSession {
public:
    // The interface type the detection road reports for an interface that the session already holds.
    static constexpr QTKInterfaceType kRemovedType = 255;

    CQTKDetectionSession() = default;
    ~CQTKDetectionSession() override = default;

    using CQTKSession::AddInterface;
    // 255 when a record with that link (ignoring case) was removed, 0 when none.
    QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type) override;

    // Records the notification's interface (link lower-cased, nothing opened): its type, or 0 when the
    // session already holds it.
    QTKInterfaceType AddInterface(const CQTKDeviceNotification& notification);
    // The USB product string of the notification's device, empty when it cannot be read.
    CString GetProductDescriptor(const CQTKDeviceNotification& notification);
    // Hands a detection record of the notification to the detection callbacks; their pass's result.
    int ProcessNotification(const CQTKDeviceNotification* notification);
    // 0 for the modem, serial, ADB and the maker's driver classes, 1 for network adapters, -1 otherwise.
    static int GetInterfaceCategory(const CQTKDeviceNotification& notification);
};
