// SCI frames (0xAA, frame type, message type or error code, length, payload, 16-bit sum), their CDMA
// variant, and R9V packets carried inside SCI frames.
#pragma once

#include "tcutil/R9VProtocol.h"

class C_SCIProtocol : public C_Protocol {
public:
    C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                       int* outLength) override;
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    CString GetErrorText(int code) override;
    const char* GetClassName() const override { return "C_SCIProtocol"; }

    // The message type of a command of that kind on that technology.
    static std::uint16_t MessageType(int kind, int technology);

protected:
    // Keeps the frame's type, length and checksum bytes (for diagnosis only).
    void Remember(const BYTE* frame, int size);

    CString m_text1;
    CString m_text2;
    std::uint16_t m_payloadLength = 0;
    std::uint16_t m_messageType = 0;
    BYTE m_type[2] = {};
    BYTE m_length[2] = {};
    BYTE m_checksum[2] = {};
};

class C_CDMA_SCIProtocol : public C_SCIProtocol {
public:
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    CString GetErrorText(int code) override;
    const char* GetClassName() const override { return "C_CDMA_SCIProtocol"; }

private:
    std::uint16_t m_replyLength = 0;
    std::uint16_t m_errorCode = 0;
};

class C_R9V_SCIProtocol : public C_SCIProtocol {
public:
    C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                       int* outLength) override;
    C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out) override;
    const char* GetClassName() const override { return "C_R9V_SCIProtocol"; }

private:
    C_SCIProtocol m_sci;
    C_R9V_Protocol m_r9v;
};
