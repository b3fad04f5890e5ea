// Session-type and connection-kind values that a session reports about itself.
#pragma once

#include <cstdint>

using QTKSessionType = std::int32_t;
enum : QTKSessionType {
    QTK_SESSION_NONE = 0,
    QTK_SESSION_MULTI = 1,
    QTK_SESSION_MODEM = 2,
    QTK_SESSION_BLAN = 4,
    QTK_SESSION_USB = 5,
    QTK_SESSION_USB_FLASH = 6,
    QTK_SESSION_HC_MODEM = 7,
    QTK_SESSION_DISK = 8,
    QTK_SESSION_MTP = 9,
    QTK_SESSION_PTP = 11,
    QTK_SESSION_ADB = 12,
    QTK_SESSION_DIAG_MODEM = 13,
    QTK_SESSION_HID = 14,
    QTK_SESSION_DETECTION = 15,
    QTK_SESSION_SELECTIVE_SUSPEND = 16,
    QTK_SESSION_AT_MODEM = 17,
};

// How the test-command library reaches the phone.
using QTKConnectionKind = std::int32_t;
enum : QTKConnectionKind {
    QTK_CONNECTION_NONE = 0,
    QTK_CONNECTION_USB = 1,  // the maker's USB driver or a COM port
    QTK_CONNECTION_TCP = 4,  // a BLAN socket
};

// Modem-session flavour, set by the modem-session factory.
enum QTKModemKind : std::int32_t {
    QTK_MODEM_KIND_NONE = 0,
    QTK_MODEM_KIND_ORRIK = 1,
    QTK_MODEM_KIND_VELMO = 2,
    QTK_MODEM_KIND_PLAIN = 3,
};

// Test-command protocol number: 0 to 9, 255 for none.
using TCIProtocolNumber = std::int32_t;
constexpr TCIProtocolNumber TCI_PROTOCOL_NONE = 255;
// Interface number of the phone's vendor test-command interface; 8 for none.
using TCMDIndex = std::int32_t;
constexpr TCMDIndex TCMD_INDEX_NONE = 8;
