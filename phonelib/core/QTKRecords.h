// Records and constants that cross the library's components and never its public interface.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxColl.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <cstdint>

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

// One automatic or requested configuration switch.
struct CQTKSwitchRequest {
    std::int32_t mode = 0;   // 0 nothing, 1 switch through the targets, 2 result of a switch
    std::int32_t param = 0;  // interface type to switch through, 0 any
    CDWordArray targets;
};
