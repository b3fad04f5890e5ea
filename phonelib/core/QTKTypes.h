// The library's shared value types, records and constants.
#pragma once

#include "phonelib/core/QTKResultCodes.h"
#include "platform/afx/AfxColl.h"
#include "platform/win/UniqueHandle.h"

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

// Names that test commands reach by opcode: "%s%d" of this prefix and the opcode.
extern const char* const QTK_OPCODE_COMMAND_PREFIX;
// Product string of the maker's Android composite device; nothing consults it.
extern const char* const QTK_ANDROID_COMPOSITE_PRODUCT;

// Device-change events carried by CQTKDeviceNotification.
constexpr std::int32_t QTK_EVENT_ARRIVAL = 0x8000;  // DBT_DEVICEARRIVAL
constexpr std::int32_t QTK_EVENT_REMOVAL = 0x8004;  // DBT_DEVICEREMOVECOMPLETE

// One record of the device queue. Created by its producer, owned by the queue once pushed,
// deleted by the device-change thread.
struct CQTKDeviceNotification {
    std::int32_t m_event = 0;
    CString m_name;                 // symbolic link, or a port's name
    GUID m_interfaceClass{};        // all zero for a port
    std::int32_t m_deviceType = 0;  // 0 from a scan; 3 port, 5 device interface from the window
    QTKDeviceId m_deviceId = QTK_NO_DEVICE_ID;
    // The record's own duplicate of the waiter's event, set by the device-change thread when handled:
    // a waiter that gave up and closed its handle leaves this one valid, so a late signal is harmless.
    UniqueHandle m_completionEvent;
    DWORD m_deadline = 0;    // tick count, 0 for none
    DWORD m_queuedTime = 0;  // tick count when pushed

    // Duplicates the waiter's event into the record; false (no completion event) when that fails.
    bool SetCompletionEvent(HANDLE waiterEvent)
    {
        HANDLE own = nullptr;
        if (!waiterEvent || !DuplicateHandle(GetCurrentProcess(), waiterEvent, GetCurrentProcess(), &own, 0, FALSE,
                                             DUPLICATE_SAME_ACCESS)) {
            m_completionEvent.reset();
            return false;
        }
        m_completionEvent.reset(own);
        return true;
    }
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

// What a caller waits on until an interface of a type arrives for a device.
struct QTKInterfaceEvent {
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    HANDLE event = nullptr;  // automatic reset
};

using QTKThreadTerminateCallback = int (*)();

// One library thread registered with the supervisor.
struct QTKThreadRecord {
    DWORD threadId = 0;
    QTKThreadTerminateCallback terminate = nullptr;
};

// A BLAN service port's status as the application sets it (device id 0xFFFF for every device).
// Status 1 uses the service, 2 uses it alone, any other value skips it.
struct QTKBLANPortStatus {
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    std::int32_t port = 0;
    std::int32_t status = 0;
};
using QTKBLANPortStatusList = CArray<QTKBLANPortStatus>;

// One automatic or requested configuration switch.
struct CQTKSwitchRequest {
    std::int32_t mode = 0;   // 0 nothing, 1 switch through the targets, 2 result of a switch
    std::int32_t param = 0;  // interface type to switch through, 0 any
    CDWordArray targets;
};
