// ETM frame codec.
#include "tcutil/ETMProtocol.h"

#include <vector>

namespace {
constexpr BYTE kDelimiter = 0x02;
constexpr BYTE kDle = 0x10;
constexpr BYTE kProtocol = 0x14;
constexpr int kErrorTableSize = 100;
constexpr int kMinReply = 4;

bool NeedsStuffing(BYTE b)
{
    return b == kDelimiter || b == kDle;
}

C_TCIStatus Overflow()
{
    return C_TCIStatus(TCI_TOO_MUCH_DATA, tcitext::kPayloadExceeded);
}

// Appends b, stuffed, when it fits.
bool Put(BYTE b, BYTE* out, int capacity, int& at)
{
    const int need = NeedsStuffing(b) ? 2 : 1;
    if (at + need > capacity) return false;
    if (need == 2) out[at++] = kDle;
    out[at++] = b;
    return true;
}
}  // namespace

constexpr tcutil::StatusText kEtmStatusTexts[] = {
    {1, "Previously started operation has finished."},
    {48, "MEMORY error in RIV environment "},
    {49, "Funtionality not supported by RIV."},
    {50, "Invalid parameter/argument for RIViera env."},
    {55, "Function received unknown message"},
    {56, "ETM task out of memory"},
    {57, "Invalid parameter/argument."},
    {58, "Not ready, try again later."},
    {59, "Operation not possible in current context."},
    {60, "System fatal error (out of memory or other)."},
    {61, "Module, function or sub-function not defined."},
    {62, "Packet error (checksum or other). This error is reported by the ETM packet reception function"},
    {63, "Function completed ok and more result data follows or function started ok but not completed yet."},
};

CString C_ETMPacket::GetErrorText(int status)
{
    if (status <= 0 || status >= kErrorTableSize) return "ETM invalid error id";
    return tcutil::StatusTextOf(kEtmStatusTexts, status, "ETM protocol unknown error");
}

C_TCIStatus C_ETMPacket::Build(int opcode, const BYTE* data, int length, BYTE* out, int capacity, int* outLength)
{
    const BYTE op = static_cast<BYTE>(opcode);
    if (!out || !outLength || capacity <= 4 || !tcutil::ValidSupportData(data, length)) return Overflow();
    int at = 0;
    out[at++] = kDelimiter;
    out[at++] = kProtocol;
    out[at++] = m_module;
    if (!Put(op, out, capacity, at)) return Overflow();
    // The reply carries a status byte before the opcode: its data starts one byte further on.
    m_headerLength = NeedsStuffing(op) ? 6 : 5;
    m_opcode = op;
    m_lastModule = m_module;
    *outLength = at;
    BYTE checksum = m_module ^ op;
    if (length > 0) {
        if (at + length >= capacity) return Overflow();
        for (int i = 0; i < length; ++i) {
            if (!Put(data[i], out, capacity, at)) return Overflow();
            checksum ^= data[i];
        }
        *outLength = at;
    }
    // Room for a stuffed checksum and the end byte.
    if (at + 2 >= capacity) return Overflow();
    Put(checksum, out, capacity, at);
    out[at++] = kDelimiter;
    *outLength = at;
    return C_TCIStatus();
}

C_TCIStatus C_ETMPacket::Parse(const CByteArray& reply, C_TCIStringArray& out) const
{
    const int n = reply.GetSize();
    if (n < kMinReply) return C_TCIStatus(TCI_ETM_BAD_PACKET, tcitext::kBadPacketReceived);
    const int status = reply[3];
    if (status != 0) return C_TCIStatus(TCI_ETM_STATUS_BASE + status, GetErrorText(status));
    out.Add(tcikind::kRespAck);
    // Unstuffed up to the end byte first: the last byte left is the checksum, stuffed or not.
    std::vector<BYTE> body;
    for (int i = m_headerLength; i < n - 1; ++i) {
        BYTE b = reply[i];
        if (b == kDle && i + 1 < n - 1 && NeedsStuffing(reply[i + 1])) b = reply[++i];
        body.push_back(b);
    }
    if (!body.empty()) out.AddHexTexts(body.data(), body.size() - 1);
    return C_TCIStatus();
}

bool C_ETMPacket::FindFrame(BYTE* buffer, int& length) const
{
    if (!buffer || length <= 0) return false;
    int start = 0;
    while (start < length) {
        while (start < length && buffer[start] != kDelimiter) ++start;
        int end = start + 1;
        int dles = 0;
        while (end < length && !(buffer[end] == kDelimiter && dles % 2 == 0)) {
            dles = buffer[end] == kDle ? dles + 1 : 0;
            ++end;
        }
        if (end >= length) return false;  // no closing byte: no complete frame
        const int size = end - start + 1;
        const BYTE* f = buffer + start;
        if (size > 4 && f[1] == kProtocol && f[2] == m_lastModule) {
            const BYTE opcode = (f[4] == kDle && size > 5) ? f[5] : f[4];
            if (opcode == m_opcode) {
                for (int i = 0; i < size; ++i) buffer[i] = f[i];
                length = size;
                return true;
            }
        }
        // The closing byte may open the next frame.
        start = end;
    }
    return false;
}

C_TCIStatus C_ETM_Protocol::Encode(int, int, int opcode, const BYTE* data, int length, BYTE* out, int capacity,
                                   int* outLength)
{
    return TCIGuarded([&] { return m_packet.Build(opcode, data, length, out, capacity, outLength); });
}

C_TCIStatus C_ETM_Protocol::Decode(const CByteArray& reply, C_TCIStringArray& out)
{
    return TCIGuarded([&] { return m_packet.Parse(reply, out); });
}

void C_ETM_Protocol::SelectModule(const CString& module)
{
    if (module.Find("CORE") >= 0)
        m_packet.m_module = C_ETMPacket::kModuleCore;
    else if (module.Find("DTEST") >= 0)
        m_packet.m_module = C_ETMPacket::kModuleDtest;
}
