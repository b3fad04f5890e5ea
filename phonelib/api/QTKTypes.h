// The value types and constants of the library's public interface.
#pragma once

#include "phonelib/api/QTKResultCodes.h"
#include "platform/afx/AfxColl.h"

#include <windows.h>

#include <cstdint>

using QTKDeviceId = std::uint16_t;
constexpr QTKDeviceId QTK_NO_DEVICE_ID = 0xFFFF;
constexpr QTKDeviceId QTK_MAX_ALLOCATED_DEVICE_ID = 999;

// An interface's open handle: a file or COM handle, or a BLAN interface's socket; -1 when closed.
using QTKHandle = std::intptr_t;
constexpr QTKHandle QTK_INVALID_HANDLE = -1;

using QTKInterfaceType = std::int32_t;
enum : QTKInterfaceType {
    QTK_INTF_UNDEFINED = 0,
    QTK_INTF_ACCESSORY = 1,
    QTK_INTF_TEST_COMMAND = 2,
    QTK_INTF_MCU_DATA_LOGGER = 3,
    QTK_INTF_DSP_LOGGER = 4,
    QTK_INTF_AP_FLASH = 5,
    QTK_INTF_FLASH = 6,
    QTK_INTF_BOOT = 7,
    QTK_INTF_VESTRUM_OS = 8,
    QTK_INTF_VESTRUM_FILESYSTEM = 9,
    QTK_INTF_VESTRUM_BASEBAND = 10,
    QTK_INTF_XRQ_AP_FLASH = 11,
    QTK_INTF_FLASHBVY = 12,
    QTK_INTF_AP_FILESYSTEM = 13,
    QTK_INTF_SECURE_AP_FLASH = 14,
    QTK_INTF_SECURE_FLASH = 15,
    QTK_INTF_AP_DATA_LOGGER = 16,
    QTK_INTF_COMMUNICATION = 17,
    QTK_INTF_MSD = 18,
    QTK_INTF_MTP = 19,
    QTK_INTF_PTP = 20,
    QTK_INTF_QC = 21,
    QTK_INTF_GKI_DATA_LOGGER = 22,
    QTK_INTF_ADB = 23,
    QTK_INTF_HID = 24,
    QTK_INTF_SELECTIVE_SUSPEND = 25,
    QTK_INTF_AT_COMM = 26,
    QTK_INTF_SWITCHED = 27,  // announced after an automatic configuration switch; has no name
};

// The caller's description of a device change (QTKNotifyOnDeviceChange, QTKProcessDevice, QTKIgnoreDevice).
#pragma pack(push, 4)
struct QTKNotifyStruct {
    const char* symbolicName;
    std::uintptr_t reserved1;  // not read; a detection record carries its product string's address here
    GUID interfaceClass;
    std::int32_t event;       // 0 arrival, other values removal
    std::uint32_t reserved2;  // not read; a detection record carries its interface category here
    QTKDeviceId deviceId;
    std::uint8_t wait;
    std::uint32_t timeoutMs;
    std::int32_t deviceType;
};
#pragma pack(pop)

// A BLAN service port's status as the application sets it (device id 0xFFFF for every device).
// Status 1 uses the service, 2 uses it alone, any other value skips it.
struct QTKBLANPortStatus {
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    std::int32_t port = 0;
    std::int32_t status = 0;
};
using QTKBLANPortStatusList = CArray<QTKBLANPortStatus>;
