// The device-interface classes the library watches, scans and dispatches on.
#pragma once

#include <windows.h>

#include <cstddef>

// In namespace qtk because the Windows headers declare some of these names at global scope; code in
// namespace qtk (or qualifying with qtk::) gets ours.
namespace qtk {

// The maker's own classes.
extern const GUID GUID_R9V_DEVICE_INTERFACE;  // the maker's USB phone driver
extern const GUID GUID_PHONE_MODEM_1;
extern const GUID GUID_PHONE_MODEM_2;
extern const GUID GUID_PHONE_MODEM_3;  // dispatched, never registered or scanned
extern const GUID GUID_PHONE_MODEM_4;
extern const GUID GUID_HC_MODEM_INTERFACE;  // the phone's own host controller's modem
extern const GUID GUID_GENERIC_PHONE_INTERFACE;
extern const GUID GUID_SELECTIVE_SUSPEND_INTERFACE;
extern const GUID GUID_ADB_INTERFACE;

// Windows' classes.
extern const GUID GUID_NDIS_LAN_CLASS;
extern const GUID GUID_DEVINTERFACE_DISK;
extern const GUID GUID_DEVINTERFACE_MODEM;
extern const GUID GUID_DEVINTERFACE_USB_HUB;
extern const GUID GUID_DEVINTERFACE_IMAGE;
extern const GUID GUID_DEVINTERFACE_COMPORT;
extern const GUID GUID_DEVINTERFACE_HID;

// The classes the notification window registers for, in registration order.
constexpr std::size_t kNotificationClassCount = 15;
extern const GUID* const kNotificationClasses[kNotificationClassCount];

}  // namespace qtk
