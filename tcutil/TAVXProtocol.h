// Tavx packets: a 12-byte header (reply flag, error-text flag, 8-bit sequence, 16-bit opcode, status
// word, 32-bit length), then the payload.
#pragma once

#include "tcutil/R9VProtocol.h"

class C_TAVXHeader : public C_R9VHeader {
public:
    // Word bit 31 the flag, bits 16-23 the sequence, bits 0-15 the opcode; the status word status << 12.
    void Set(int replyFlag, int sequence, int status, int opcode);
    // The word, then the status word, big-endian (6 bytes).
    void Write(BYTE* out) const;
    CString GetErrorText(int status) const override;

private:
    std::uint16_t m_status = 0;
};

class C_TAVX_Protocol : public C_Protocol {
public:
    C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                       int* outLength) override;
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    const char* GetClassName() const override { return "C_TAVX_Protocol"; }

private:
    std::uint8_t m_sequence = 0;
    std::uint32_t m_payloadLength = 0;
    C_TAVXHeader m_header;
    std::uint8_t m_counter = 0;
};
