// Codec of the TI boot-ROM token protocol.
#include "phonelib/sessions/QTKTIBootProtocol.h"

#include <cstring>
#include <new>

namespace {

// Replies are text up to the first zero byte, but never past the bytes the caller has.
const BYTE* FindToken(const BYTE* bytes, std::uint32_t length, char first, char second)
{
    // Writing the bound as i + 1 keeps the second token byte inside the buffer and lets lengths 0
    // and 1 skip the loop without wrapping. A zero byte ahead of the token ends the search, even
    // when the token follows it.
    for (std::uint32_t i = 0; i + 1 < length && bytes[i] != 0; ++i)
        if (bytes[i] == static_cast<BYTE>(first) && bytes[i + 1] == static_cast<BYTE>(second)) return bytes + i;
    return nullptr;
}

std::uint32_t ReadBigEndian32(const BYTE* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(BYTE* p, std::uint32_t v)
{
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

std::uint16_t ReadLittleEndian16(const BYTE* p)
{
    // The bytes 34 12 give 0x1234. The ASIC value and the certificate's total length are read in
    // this order, while the 32-bit fields of requests and certificates are big-endian.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

struct BaudStep {
    std::uint32_t atMost;
    BYTE code;
    std::uint32_t variant1Rate;  // the rate a variant 1 chip runs at in place of atMost
};
// The rows must stay in ascending order of atMost, because SelectBaudCode takes the first one that
// is not below the requested rate.
constexpr BaudStep kBaudSteps[] = {
    {19200, 7, 19200},   {28800, 6, 28800},   {38400, 5, 38400},   {57600, 4, 57600},
    {115200, 3, 115200}, {230400, 2, 203125}, {460800, 1, 406250}, {921600, 0, 812500},
};
// Also the code of the 115200 row. It is returned for a null request and for rates above 921600,
// and the request's rate is then left unchanged.
constexpr BYTE kBaudCodeUnsupported = 3;

}  // namespace

// The length goes back to 0, which ParseResponse rejects, so a reused reply needs its length and
// kind set again before the next parse.
void TIBootReply::Reset()
{
    payload.clear();
    payload.shrink_to_fit();
    length = 0;
    kind = TIBOOT_KIND_PERIPHERAL;
    reserved = 0;
    asicValue = 0;
    std::memset(id, 0, sizeof(id));
    std::memset(trailer, 0, sizeof(trailer));
    trailerSize = kTrailerSize;
    totalLength = 0;
    byte2 = byte3 = 0;
    number4 = number8 = number12 = 0;
    std::memset(block16, 0, sizeof(block16));
    std::memset(block280, 0, sizeof(block280));
    std::memset(block544, 0, sizeof(block544));
    std::memset(block800, 0, sizeof(block800));
    std::memset(firstVariable, 0, sizeof(firstVariable));
    std::memset(secondVariable, 0, sizeof(secondVariable));
    std::memset(signature, 0, sizeof(signature));
    secondBlockSize = kSecondVariableMax;
    firstBlockSize = kFirstVariableMax;
    payloadLength = 0;
}

BYTE CQTKTIBootProtocol::SelectBaudCode(TIBootRequest* request)
{
    if (!request) return kBaudCodeUnsupported;
    for (const BaudStep& step : kBaudSteps) {
        if (request->baudRate <= step.atMost) {
            // A request for 100000 becomes 115200 with code 3. On variant 1 the stored rate can be
            // lower than the one asked for: 230400 gives code 2 and 203125.
            request->baudRate = m_variant == 1 ? step.variant1Rate : step.atMost;
            return step.code;
        }
    }
    return kBaudCodeUnsupported;
}

// The sizes add up from the token (2), the value (2), the ID (16) and the trailer: 20 + 16 = 36 or
// 20 + 8 = 28. The block sizes set here also lay out the certificate later. Another size leaves
// the earlier variant in place.
bool CQTKTIBootProtocol::SetAsicIdVariant(std::uint32_t replySize)
{
    if (replySize == kAsicIdReplyVariant0) {
        m_variant = 0;
        m_firstBlockSize = 24;
        m_secondBlockSize = 16;
        return true;
    }
    if (replySize == kAsicIdReplyVariant1) {
        m_variant = 1;
        m_firstBlockSize = 16;
        m_secondBlockSize = 8;
        return true;
    }
    return false;
}

// Variant 1 chips take data with the bytes of every 16-bit pair swapped; an odd last byte stays.
void CQTKTIBootProtocol::PutData(const TIBootRequest& request, BYTE* out) const
{
    std::memcpy(out, request.data, request.dataLength);
    if (m_variant != 1) return;
    // The swap is done in the output, so the caller's data stays untouched: 01 02 03 goes out as
    // 02 01 03.
    for (std::uint32_t i = 0; i + 1 < request.dataLength; i += 2) std::swap(out[i], out[i + 1]);
}

int CQTKTIBootProtocol::BuildRequest(TIBootRequest* request, std::vector<BYTE>* out, DWORD* outLength)
{
    if (!request || !out || !outLength) return TIBOOT_ERR_NO_INPUT;
    out->clear();
    *outLength = 0;
    const bool carriesData = request->kind == TIBOOT_KIND_PERIPHERAL || request->kind == TIBOOT_KIND_WRITE;
    if (carriesData && request->dataLength != 0 && !request->data) return TIBOOT_ERR_NO_INPUT;
    std::size_t size = 2;
    if (request->kind == TIBOOT_KIND_PERIPHERAL) {
        // Token (2), rate code (1) and value (4) come before the data, which may be empty for this
        // kind.
        size = std::size_t{request->dataLength} + 7;
    } else if (request->kind == TIBOOT_KIND_WRITE) {
        if (request->dataLength == 0) return TIBOOT_ERR_NO_INPUT;
        // Token (2), length (4) and address (4) come before the data.
        size = std::size_t{request->dataLength} + 10;
    } else if (request->dataLength != 0) {
        return TIBOOT_ERR_UNEXPECTED_DATA;
    }
    // This has to come before the token table is indexed by kind.
    if (request->kind > TIBOOT_KIND_CERTIFICATE) return TIBOOT_ERR_BAD_KIND;
    try {
        out->assign(size, 0);
    } catch (const std::bad_alloc&) {
        return TIBOOT_ERR_NO_MEMORY;
    }
    BYTE* p = out->data();
    static const char* const kTokens[] = {"<i", "<p", "<w", "<a", "<c"};
    std::memcpy(p, kTokens[request->kind], 2);
    if (request->kind == TIBOOT_KIND_PERIPHERAL) {
        // The rate stored back and the byte order of the data depend on m_variant, so the ASIC ID
        // reply should be parsed first. Until then the variant is 2: rates come from atMost and
        // data is not swapped.
        p[2] = SelectBaudCode(request);
        PutBigEndian32(p + 3, request->value);
        PutData(*request, p + 7);
    } else if (request->kind == TIBOOT_KIND_WRITE) {
        PutBigEndian32(p + 2, request->dataLength);
        PutBigEndian32(p + 6, request->address);
        PutData(*request, p + 10);
    }
    *outLength = static_cast<DWORD>(size);
    return TIBOOT_OK;
}

int CQTKTIBootProtocol::ParseAsicId(const BYTE* bytes, TIBootReply* reply)
{
    const BYTE* token = FindToken(bytes, reply->length, '>', 'i');
    if (!token) return TIBOOT_ERR_NO_ASIC_ID;
    // The size runs from the token to the end of the reply: 40 bytes with the token at offset 4
    // count as 36. Leading bytes are thus tolerated and trailing ones are not. The check also
    // bounds the copies below.
    if (!SetAsicIdVariant(reply->length - static_cast<std::uint32_t>(token - bytes))) return TIBOOT_ERR_ASIC_ID_SIZE;
    reply->asicValue = ReadLittleEndian16(token + 2);
    std::memcpy(reply->id, token + 4, TIBootReply::kIdSize);
    // Becomes 0 for an ID of all zero bytes and 1 for any other; it is 2 until an ID has been
    // parsed.
    m_secure = 0;
    for (BYTE b : reply->id)
        if (b != 0) m_secure = 1;
    reply->trailerSize = m_secondBlockSize;
    std::memcpy(reply->trailer, token + 4 + TIBootReply::kIdSize, m_secondBlockSize);
    return TIBOOT_OK;
}

int CQTKTIBootProtocol::ParseCertificate(const BYTE* bytes, TIBootReply* reply)
{
    const BYTE* token = FindToken(bytes, reply->length, '>', 'c');
    if (!token) return TIBOOT_ERR_CERTIFICATE_SHORT;
    // FindToken matched two bytes inside the length, so this subtraction cannot wrap.
    const std::uint32_t available = reply->length - static_cast<std::uint32_t>(token - bytes) - 2;
    // 1312 + 24 + 16 = 1352 for variant 0 and 1312 + 16 + 8 = 1336 for variant 1.
    const std::uint32_t required = std::uint32_t{m_firstBlockSize} + m_secondBlockSize + kCertificateFixed;
    if (available < required) return TIBOOT_ERR_CERTIFICATE_SHORT;
    const BYTE* cert = token + 2;
    const std::uint16_t total = ReadLittleEndian16(cert);
    // A total below the fixed part and both blocks would place the signature and payload outside
    // the certificate (and make the payload length wrap).
    if (available < total || total < required) return TIBOOT_ERR_CERTIFICATE_SHORT;
    reply->totalLength = total;
    reply->byte2 = cert[2];
    reply->byte3 = cert[3];
    reply->number4 = ReadBigEndian32(cert + 4);
    reply->number8 = ReadBigEndian32(cert + 8);
    reply->number12 = ReadBigEndian32(cert + 12);
    // The blocks lie back to back: 16 + 264 = 280, 280 + 264 = 544, 544 + 256 = 800, 800 + 256 =
    // 1056.
    std::memcpy(reply->block16, cert + 16, TIBootReply::kBigBlockSize);
    std::memcpy(reply->block280, cert + 280, TIBootReply::kBigBlockSize);
    std::memcpy(reply->block544, cert + 544, TIBootReply::kKeyBlockSize);
    std::memcpy(reply->block800, cert + 800, TIBootReply::kKeyBlockSize);
    // Both sizes are 0 until an ASIC ID reply has set the variant. The fixed fields above are
    // already filled when this fails.
    if (m_firstBlockSize == 0 || m_secondBlockSize == 0) return TIBOOT_ERR_NO_INPUT;
    const BYTE* p = cert + 1056;
    std::memcpy(reply->firstVariable, p, m_firstBlockSize);
    p += m_firstBlockSize;
    std::memcpy(reply->secondVariable, p, m_secondBlockSize);
    p += m_secondBlockSize;
    reply->firstBlockSize = m_firstBlockSize;
    reply->secondBlockSize = m_secondBlockSize;
    // The payload is what the total leaves over: for variant 0, a total of 1400 gives 1400 - 1352
    // = 48 bytes.
    reply->payloadLength = static_cast<std::uint16_t>(total - required);
    try {
        reply->payload.assign(p, p + reply->payloadLength);
    } catch (const std::bad_alloc&) {
        return TIBOOT_ERR_NO_MEMORY;
    }
    static const BYTE kMagic[] = {0xBB, 0xBB, 0xAA, 0xAA};
    m_certificateMagic =
        reply->payloadLength >= sizeof(kMagic) && std::memcmp(reply->payload.data(), kMagic, sizeof(kMagic)) == 0;
    // The signature is the last 256 bytes of the total, directly behind the payload: with a total
    // of 1400 it starts at 1144.
    std::memcpy(reply->signature, cert + total - TIBootReply::kSignatureSize, TIBootReply::kSignatureSize);
    return TIBOOT_OK;
}

int CQTKTIBootProtocol::ParseResponse(const BYTE* bytes, TIBootReply* reply)
{
    if (!bytes || !reply || reply->length == 0) return TIBOOT_ERR_NO_INPUT;
    const std::uint32_t length = reply->length;
    switch (reply->kind) {
        case TIBOOT_KIND_ASIC_ID:
            return ParseAsicId(bytes, reply);
        case TIBOOT_KIND_PERIPHERAL:
        case TIBOOT_KIND_WRITE: {
            const bool peripheral = reply->kind == TIBOOT_KIND_PERIPHERAL;
            const BYTE* status = FindToken(bytes, length, '>', peripheral ? 'P' : 'W');
            // The upper-case answer carries a status byte and is looked for first. A write status
            // is shifted, so 3 comes back as 48, while a peripheral status comes back as it is.
            // Without a third byte the lower-case answer is tried.
            if (status && length - (status - bytes) >= 3) return peripheral ? status[2] : status[2] << 4;
            if (FindToken(bytes, length, '>', peripheral ? 'p' : 'w')) return TIBOOT_OK;
            return peripheral ? TIBOOT_ERR_NO_PERIPHERAL_ANSWER : TIBOOT_ERR_NO_WRITE_ANSWER;
        }
        case TIBOOT_KIND_CERTIFICATE:
            return ParseCertificate(bytes, reply);
        default:
            return TIBOOT_ERR_BAD_KIND;
    }
}

std::uint16_t CQTKTIBootProtocol::GetCertificateLength(const BYTE* bytes, std::uint32_t length) const
{
    if (!bytes) return 0;
    const BYTE* token = FindToken(bytes, length, '>', 'c');
    // Two token bytes and two length bytes are needed. The value is not checked here;
    // ParseCertificate compares it with the bytes available.
    if (!token || length - (token - bytes) < 4) return 0;
    return ReadLittleEndian16(token + 2);
}
