// The USB driver session of a TI OMAP phone whose boot ROM shows on USB: configures the device for
// the ROM, sends the boot command and records the chip's public ID in TIPublicID.txt.
#pragma once

#include "phonelib/sessions/QTKUSBSession.h"

class CQTKTIUSBSession : public CQTKUSBSession {
public:
    static constexpr DWORD kBootRomCommand = 0xF0030002;  // sent as 4 little-endian bytes
    static constexpr DWORD kConfigureWaitMs = 500;
    static constexpr DWORD kAsicIdReadBytes = 2048;
    static constexpr DWORD kAsicIdWaitMs = 3000;
    static constexpr DWORD kBootCommandWaitMs = 2000;
    static constexpr DWORD kPublicIdOffset = 15;
    static constexpr DWORD kPublicIdBytes = 20;

    CQTKTIUSBSession() = default;
    ~CQTKTIUSBSession() override;

    bool SetConfigurationForTIROM(const CString& link);
    bool SendTIOMAPCommands(const CString& link, QTKHandle handle) override;
    // Two lowercase hexadecimal digits per byte and a terminating zero; false, writing nothing, for a
    // null argument or a capacity below 2 * count + 1.
    static bool FormatPublicId(const BYTE* bytes, DWORD count, char* text, DWORD capacity);
    // Appends "<time>  PublicID: <id>" and a blank line to TIPublicID.txt beside the module.
    static void RecordPublicId(const char* idText);
};
