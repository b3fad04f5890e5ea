// DIAG frames: a request built from a command of the DIAG table, and the phone's reply checked and
// unpacked. No I/O: every step works on the caller's bytes.
//
// A frame is the command byte (for a subsystem command also the subsystem id and the 16-bit
// subsystem command, little-endian), the data, the CRC-16/X-25 of all of it (low byte first) and
// the flag byte 0x7E; every 0x7E or 0x7D before the flag travels as 0x7D and the byte XOR 0x20.
#pragma once

#include <cstdint>
#include <vector>

#include "phonelib/api/QTKTypes.h"

class CQTKDiagPackageHandler {
public:
    static constexpr BYTE kFlag = 0x7E;
    static constexpr BYTE kEscape = 0x7D;
    static constexpr BYTE kEscapeXor = 0x20;
    // The CRC over a frame's bytes together with their own CRC.
    static constexpr std::uint16_t kGoodResidue = 0x0F47;

    // The protocol number is the DIAG table's number; the response codes start at their defaults.
    explicit CQTKDiagPackageHandler(std::int32_t protocol);
    virtual ~CQTKDiagPackageHandler() = default;

    // Takes the six response codes from the rows of the same names where the table has them.
    void ReloadResponseCodes();

    // The escaped request frame of a named command: 0; 4 for a bad argument or a frame that does
    // not fit the capacity; 171 when the table has no such command.
    QTKResultCode CreatePackage(const char* command, const BYTE* data, int dataLength, BYTE* out, int capacity,
                                int* outLength) const;
    // The frame (which must end in 0x7E) with 0x7E and 0x7D escaped before its flag; false when
    // it does not end in 0x7E.
    static bool Escape(const BYTE* frame, std::size_t length, std::vector<BYTE>& out);
    // Checks the reply and moves its payload to the buffer's start: 0; 4 no closing 0x7E or shorter
    // than its header and CRC; 64 nothing to parse; 91 a wrong CRC; 166 to 170 the phone's
    // refusal (the buffer unchanged).
    QTKResultCode ParseResponse(BYTE* buffer, int length, int* payloadLength) const;

    // CRC-16/X-25: reflected polynomial 0x1021, preset 0xFFFF, complemented.
    static std::uint16_t ComputeCrc(const BYTE* bytes, std::size_t count);
    // Drops each 0x7D and XORs the byte after it with 0x20, up to and including the closing 0x7E;
    // false when the frame does not end in 0x7E.
    static bool Unescape(const BYTE* frame, std::size_t length, std::vector<BYTE>& out);
    // The payload's length once the header (4 bytes after the subsystem dispatch code, else 1) and
    // the 2 CRC bytes are taken off; false when the reply is shorter than those.
    bool StripHeader(const BYTE* reply, std::size_t length, std::size_t& payloadLength) const;
    // 0, or 166 to 170 when the byte is one of the five refusal codes.
    QTKResultCode GetErrorResult(BYTE firstByte) const;

    BYTE GetSubsystemDispatchCode() const { return m_subsystemDispatch; }

private:
    std::int32_t m_protocol;
    BYTE m_subsystemDispatch = 0x4B;
    BYTE m_badCommand = 0x13;
    BYTE m_badParameters = 0x14;
    BYTE m_badLength = 0x15;
    BYTE m_badMode = 0x18;
    BYTE m_badSpcMode = 0x42;
};
