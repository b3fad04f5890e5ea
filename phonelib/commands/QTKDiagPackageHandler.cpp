// DIAG frames: building requests, checking and unpacking replies.
#include "phonelib/commands/QTKDiagPackageHandler.h"

#include <array>
#include <cstring>

#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/core/QTKLog.h"

namespace {

constexpr std::size_t kCrcBytes = 2;
// The command byte, the subsystem id and the two bytes of the subsystem command.
constexpr std::size_t kSubsystemHeader = 4;

constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned value = n;
        // The bit-reversed form of the CRC-16 polynomial 0x1021, matching the low-bit-first shift.
        // Entry 1, for example, turns to 0x8408 at the first step and ends as 0x1189 after all
        // eight.
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0x8408 : value >> 1;
        table[n] = static_cast<std::uint16_t>(value);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

void DiagLog(const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_DIAG, "%s", text);
}

}  // namespace

CQTKDiagPackageHandler::CQTKDiagPackageHandler(std::int32_t protocol) : m_protocol(protocol) {}

// Replaces the built-in response codes by those of the loaded table. A name without a row leaves
// its code untouched, so the call does nothing while the table is empty.
void CQTKDiagPackageHandler::ReloadResponseCodes()
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    if (!table) return;
    const struct {
        const char* row;
        BYTE* code;
    } codes[] = {
        {"Subsystem Dispatch", &m_subsystemDispatch},
        {"Bad Command", &m_badCommand},
        {"Bad Parameters", &m_badParameters},
        {"Bad Length", &m_badLength},
        {"Bad Mode", &m_badMode},
        {"Bad SPC Mode", &m_badSpcMode},
    };
    for (const auto& c : codes)
        if (const CQTKDiagCmdInfo* row = table->Lookup(m_protocol, c.row))
            *c.code = static_cast<BYTE>(row->m_commandCode & 0xFF);
}

std::uint16_t CQTKDiagPackageHandler::ComputeCrc(const BYTE* bytes, std::size_t count)
{
    // The start value 0xFFFF and the final complement belong to this CRC; ParseResponse's residue
    // check depends on both, so they cannot be changed on the sending side alone.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF]);
    return static_cast<std::uint16_t>(~crc);
}

bool CQTKDiagPackageHandler::Escape(const BYTE* frame, std::size_t length, std::vector<BYTE>& out)
{
    out.clear();
    if (!frame || length == 0 || frame[length - 1] != kFlag) return false;
    // The worst case: each byte but the closing flag becomes two. The length has been checked to
    // be above zero, so the subtraction cannot wrap.
    out.reserve(2 * length - 1);
    // Stops before the last byte, which goes out as the bare flag. A flag value anywhere earlier
    // is escaped, so the receiver sees just one end mark.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (frame[i] == kFlag || frame[i] == kEscape) {
            out.push_back(kEscape);
            out.push_back(static_cast<BYTE>(frame[i] ^ kEscapeXor));
        } else {
            out.push_back(frame[i]);
        }
    }
    out.push_back(kFlag);
    return true;
}

bool CQTKDiagPackageHandler::Unescape(const BYTE* frame, std::size_t length, std::vector<BYTE>& out)
{
    out.clear();
    if (!frame || length == 0 || frame[length - 1] != kFlag) return false;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // An escape right before the flag has nothing to apply to; the flag still ends the frame.
        if (frame[i] == kEscape && i + 2 < length)
            out.push_back(static_cast<BYTE>(frame[++i] ^ kEscapeXor));
        else if (frame[i] != kEscape)
            out.push_back(frame[i]);
    }
    return true;
}

bool CQTKDiagPackageHandler::StripHeader(const BYTE* reply, std::size_t length, std::size_t& payloadLength) const
{
    payloadLength = 0;
    if (length == 0) return false;
    // For a reply of 10 bytes, CRC included and flag removed, a subsystem reply leaves 10 - 4 - 2
    // = 4 payload bytes and any other reply leaves 7. A reply of just header and CRC is valid and
    // has an empty payload.
    const std::size_t header = reply[0] == m_subsystemDispatch ? kSubsystemHeader : 1;
    if (length < header + kCrcBytes) return false;
    payloadLength = length - header - kCrcBytes;
    return true;
}

QTKResultCode CQTKDiagPackageHandler::GetErrorResult(BYTE firstByte) const
{
    const struct {
        BYTE code;
        QTKResultCode result;
    } refusals[] = {
        {m_badCommand, QTK_ERR_DIAG_BAD_COMMAND},  {m_badParameters, QTK_ERR_DIAG_BAD_PARAMETERS},
        {m_badLength, QTK_ERR_DIAG_BAD_LENGTH},    {m_badMode, QTK_ERR_DIAG_BAD_MODE},
        {m_badSpcMode, QTK_ERR_DIAG_BAD_SPC_MODE},
    };
    for (const auto& r : refusals)
        if (firstByte == r.code) return r.result;
    return QTK_OK;
}

QTKResultCode CQTKDiagPackageHandler::CreatePackage(const char* command, const BYTE* data, int dataLength, BYTE* out,
                                                    int capacity, int* outLength) const
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    if (!table || !out || !outLength || dataLength < 0 || capacity < 0 || (!data && dataLength != 0))
        return QTK_ERR_INVALID_PARAMETER;
    // A table whose rows are not loaded finds nothing, so the command is then reported as
    // unsupported.
    const CQTKDiagCmdInfo* row = table->Lookup(m_protocol, command ? command : "");
    if (!row) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_DIAG,
               "CQTKDiagPackageHandler::CreatePackage -- unsupported DIAG cmd : (%s)", command ? command : "");
        return QTK_ERR_DIAG_UNSUPPORTED;
    }
    const std::size_t body = 1 + static_cast<std::size_t>(dataLength) + (row->m_isSubsystem ? 3 : 0);
    // A first test on the unescaped size: a subsystem command with 10 data bytes has a body of 14
    // and needs at least 17 bytes. Escapes can still push it over, which the second test below
    // catches.
    if (body + kCrcBytes + 1 > static_cast<std::size_t>(capacity)) return QTK_ERR_INVALID_PARAMETER;
    std::vector<BYTE> frame;
    frame.reserve(body + kCrcBytes + 1);
    frame.push_back(static_cast<BYTE>(row->m_commandCode & 0xFF));
    if (row->m_isSubsystem) {
        frame.push_back(static_cast<BYTE>(row->m_subsystemId & 0xFF));
        // The subsystem command goes out low byte first: 0x0123 becomes 23 01.
        frame.push_back(static_cast<BYTE>(row->m_subsystemCommand & 0xFF));
        frame.push_back(static_cast<BYTE>(row->m_subsystemCommand >> 8));
    }
    frame.insert(frame.end(), data, data + dataLength);
    // Covers the header and data before escaping; the receiver likewise unescapes first and checks
    // afterwards.
    const std::uint16_t crc = ComputeCrc(frame.data(), frame.size());
    frame.push_back(static_cast<BYTE>(crc & 0xFF));
    frame.push_back(static_cast<BYTE>(crc >> 8));
    frame.push_back(kFlag);
    std::vector<BYTE> escaped;
    Escape(frame.data(), frame.size(), escaped);
    *outLength = static_cast<int>(escaped.size());
    // The length needed has already been stored, so the caller learns it even though nothing is
    // copied.
    if (escaped.size() > static_cast<std::size_t>(capacity)) return QTK_ERR_INVALID_PARAMETER;
    std::memcpy(out, escaped.data(), escaped.size());
    return QTK_OK;
}

QTKResultCode CQTKDiagPackageHandler::ParseResponse(BYTE* buffer, int length, int* payloadLength) const
{
    if (!payloadLength) return QTK_ERR_INVALID_PARAMETER;
    *payloadLength = 0;
    // An empty read is no reply at all, not an empty payload.
    if (!buffer || length <= 0) return QTK_ERR_READ_FAILED;
    // Looked at before the frame and CRC checks, so a refusal returns its own result even when the
    // rest of the frame would fail them.
    if (QTKResultCode refused = GetErrorResult(buffer[0]); refused != QTK_OK) {
        DiagLog("DIAG -- response msg indicates that the request msg is incorrect.");
        return refused;
    }
    std::vector<BYTE> reply;
    if (!Unescape(buffer, static_cast<std::size_t>(length), reply)) return QTK_ERR_INVALID_PARAMETER;
    reply.pop_back();  // the flag
    if (reply.size() < 1 + kCrcBytes) return QTK_ERR_INVALID_PARAMETER;
    // Running the CRC over the content together with its own two CRC bytes gives the same constant
    // for every intact frame, so the received CRC need not be picked out and compared.
    if (ComputeCrc(reply.data(), reply.size()) != kGoodResidue) {
        DiagLog("DIAG, CRC ERROR when parsing the response msg!");
        return QTK_ERR_CRC;
    }
    std::size_t payload = 0;
    if (!StripHeader(reply.data(), reply.size(), payload)) return QTK_ERR_INVALID_PARAMETER;
    // Works back to the header size StripHeader used, 1 or 4, from the lengths alone.
    const std::size_t header = reply.size() - kCrcBytes - payload;
    // The payload replaces the frame at the start of the caller's buffer. It always fits, because
    // unescaping never lengthens the data.
    std::memmove(buffer, reply.data() + header, payload);
    *payloadLength = static_cast<int>(payload);
    return QTK_OK;
}
