// R9V packets: an 8-byte header (reply flag, 12-bit sequence, status, 12-bit opcode, length), then
// the payload.
#pragma once

#include "tcutil/TCProtocol.h"

class C_R9VHeader {
public:
    virtual ~C_R9VHeader() = default;
    // Bit 31 the flag, bits 16-27 the sequence, bits 12-15 the type, bits 0-11 the opcode.
    void Set(int replyFlag, int sequence, int type, int opcode);
    // The word as 4 big-endian bytes.
    void Write(BYTE* out) const;
    // The text of the reply status n (status code 3000 + n).
    virtual CString GetErrorText(int status) const;

protected:
    std::uint32_t m_word = 0;
};

class C_R9V_Protocol : public C_Protocol {
public:
    C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                       int* outLength) override;
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    const char* GetClassName() const override { return "C_R9V_Protocol"; }

    std::uint16_t LastSequence() const { return m_sequence; }

private:
    std::uint16_t m_sequence = 0;
    std::uint16_t m_payloadLength = 0;
    C_R9VHeader m_header;
};
