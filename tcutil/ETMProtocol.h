// ETM frames: 0x02, protocol 0x14, module, opcode (replies: status, then opcode), payload, XOR
// checksum, 0x02; every 0x02 or 0x10 after the module byte is preceded by 0x10.
#pragma once

#include "tcutil/TCProtocol.h"

// Frame builder and parser, with the memory of the last command that matching a reply needs.
class C_ETMPacket {
public:
    static constexpr BYTE kModuleCore = 0x01;
    static constexpr BYTE kModuleDtest = 0x11;

    // The text of status byte n (status code 14000 + n).
    static CString GetErrorText(int status);
    C_TCIStatus Build(int opcode, const BYTE* data, int length, BYTE* out, int capacity, int* outLength);
    C_TCIStatus Parse(const CByteArray& reply, C_TCIStringArray& out) const;
    // Finds the first reply frame to the last command in the bytes received, moves it to the front and
    // sets length to its size; false when there is none.
    bool FindFrame(BYTE* buffer, int& length) const;

    BYTE m_module = kModuleCore;
    int m_headerLength = 5;
    BYTE m_opcode = 0;
    BYTE m_lastModule = kModuleCore;
};

class C_ETM_Protocol : public C_Protocol {
public:
    C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                       int* outLength) override;
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    const char* GetClassName() const override { return "C_ETM_Protocol"; }

    // "CORE" selects module 1, "DTEST" 0x11; any other text leaves the module as it is.
    void SelectModule(const CString& module);
    C_ETMPacket& Packet() { return m_packet; }

private:
    C_ETMPacket m_packet;
};
