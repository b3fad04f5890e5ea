// C_Protocol: the packet codec of one phone's protocol family, created by its class name.
#pragma once

#include "tcutil/TCIStatus.h"
#include "tcutil/TCIStringArray.h"

#include <cstdint>
#include <memory>

// Reply kinds at the head of a decoded reply.
namespace tcikind {
inline const char* const kRespAck = "RESP_ACK";
inline const char* const kAck = "ACK";
inline const char* const kTwbAck = "TWB_ACK";
}  // namespace tcikind

class C_Protocol {
public:
    virtual ~C_Protocol() = default;
    // Builds the packet of one command into out (capacity bytes); outLength gets its size.
    virtual C_TCIStatus Encode(int technology, int kind, int opcode, const BYTE* data, int length, BYTE* out,
                               int capacity, int* outLength);
    // Turns a reply into the reply kind and one "%02X" text per reply byte.
    virtual C_TCIStatus Decode(const CByteArray& reply, C_TCIStringArray& out);
    virtual CString GetErrorText(int code);
    virtual const char* GetClassName() const { return "C_Protocol"; }
};

// A codec of the class of that name ("C_R9V_Protocol", "C_TAVX_Protocol", "C_SCIProtocol",
// "C_CDMA_SCIProtocol", "C_R9V_SCIProtocol", "C_ETM_Protocol"); none for any other name.
std::unique_ptr<C_Protocol> CreateProtocolByName(const char* className);

namespace tcutil {
inline std::uint16_t GetBe16(const BYTE* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t GetBe32(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void PutBe16(BYTE* p, std::uint32_t v)
{
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void PutBe32(BYTE* p, std::uint32_t v)
{
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}
// True when the caller's support data can be read: a length of 0, or a buffer of that many bytes.
inline bool ValidSupportData(const BYTE* data, int length)
{
    return length == 0 || (length > 0 && data != nullptr);
}
// Copies the support data behind a header of headerSize bytes and sets outLength; false (out
// untouched) when the data cannot be read or the packet does not fit. The caller writes the header.
bool PutPayload(const BYTE* data, int length, int headerSize, BYTE* out, int capacity, int* outLength);

// A reply status of a protocol and its text.
struct StatusText {
    int status;
    const char* text;
};
inline const char* const kUnknownStatusText = "CRITICAL ERROR - ERROR CODE NOT FOUND";
template <size_t N>
const char* FindStatusText(const StatusText (&table)[N], int status)
{
    for (const StatusText& entry : table)
        if (entry.status == status) return entry.text;
    return nullptr;
}
template <size_t N>
CString StatusTextOf(const StatusText (&table)[N], int status, const char* unknown = kUnknownStatusText)
{
    const char* text = FindStatusText(table, status);
    return text ? text : unknown;
}
}  // namespace tcutil
