// Codec of the TI boot-ROM token protocol: builds "<x" requests, decodes ">x" replies; no I/O.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// Codec results: the codec's own numbers, not QTKResultCode values.
enum : int {
    TIBOOT_OK = 0,
    TIBOOT_ERR_NO_PERIPHERAL_ANSWER = 256,  // neither ">P" nor ">p"
    TIBOOT_ERR_NO_ASIC_ID = 512,            // no ">i"
    TIBOOT_ERR_CERTIFICATE_SHORT = 768,
    TIBOOT_ERR_NO_WRITE_ANSWER = 1024,  // neither ">W" nor ">w"
    TIBOOT_ERR_NO_MEMORY = 1280,
    TIBOOT_ERR_NO_INPUT = 1536,
    TIBOOT_ERR_ASIC_ID_SIZE = 1792,
    TIBOOT_ERR_UNEXPECTED_DATA = 2048,
    TIBOOT_ERR_BAD_KIND = 2304,
};

enum : std::uint32_t {
    TIBOOT_KIND_ASIC_ID = 0,
    TIBOOT_KIND_PERIPHERAL = 1,
    TIBOOT_KIND_WRITE = 2,
    TIBOOT_KIND_A = 3,
    TIBOOT_KIND_CERTIFICATE = 4,
};

struct TIBootRequest {
    std::uint32_t baudRate = 0;  // in and out: SelectBaudCode stores the rate it chose
    std::uint32_t value = 0;
    const BYTE* data = nullptr;
    std::uint32_t dataLength = 0;
    std::uint32_t address = 0;
    std::uint32_t kind = TIBOOT_KIND_ASIC_ID;
};

struct TIBootReply {
    static constexpr std::size_t kIdSize = 16;
    static constexpr std::size_t kTrailerSize = 16;
    static constexpr std::size_t kBigBlockSize = 264;
    static constexpr std::size_t kKeyBlockSize = 256;
    static constexpr std::size_t kFirstVariableMax = 24;
    static constexpr std::size_t kSecondVariableMax = 16;
    static constexpr std::size_t kSignatureSize = 256;

    TIBootReply() { Reset(); }
    // Back to the fresh state; frees the payload.
    void Reset();

    std::uint32_t length;  // reply bytes available (set by the caller)
    std::uint32_t kind;    // reply expected (set by the caller)
    std::uint32_t reserved;

    // ASIC ID part
    std::uint16_t asicValue;
    BYTE id[kIdSize];
    BYTE trailer[kTrailerSize];
    std::uint16_t trailerSize;

    // Certificate part
    std::uint16_t totalLength;
    BYTE byte2;
    BYTE byte3;
    std::uint32_t number4;
    std::uint32_t number8;
    std::uint32_t number12;
    BYTE block16[kBigBlockSize];
    BYTE block280[kBigBlockSize];
    BYTE block544[kKeyBlockSize];
    BYTE block800[kKeyBlockSize];
    BYTE firstVariable[kFirstVariableMax];
    BYTE secondVariable[kSecondVariableMax];
    std::vector<BYTE> payload;
    BYTE signature[kSignatureSize];
    std::uint16_t secondBlockSize;
    std::uint16_t firstBlockSize;
    std::uint16_t payloadLength;
};

class CQTKTIBootProtocol {
public:
    CQTKTIBootProtocol() = default;
    virtual ~CQTKTIBootProtocol() = default;

    // Fills out with the request bytes (out is emptied on failure).
    int BuildRequest(TIBootRequest* request, std::vector<BYTE>* out, DWORD* outLength);
    int ParseResponse(const BYTE* bytes, TIBootReply* reply);
    // Rounds the request's rate up to one the ROM supports, stores it back, returns the rate code.
    BYTE SelectBaudCode(TIBootRequest* request);
    // Variant and block sizes from an ASIC ID reply's size (36 or 28); false for other sizes.
    bool SetAsicIdVariant(std::uint32_t replySize);
    int IsSecure() const { return m_secure; }
    // The total length that follows ">c", or 0 when fewer than 4 bytes from ">c" are present.
    std::uint16_t GetCertificateLength(const BYTE* bytes, std::uint32_t length) const;

    int Variant() const { return m_variant; }
    int CertificateMagic() const { return m_certificateMagic; }
    std::uint16_t FirstBlockSize() const { return m_firstBlockSize; }
    std::uint16_t SecondBlockSize() const { return m_secondBlockSize; }

    static constexpr std::uint32_t kAsicIdReplyVariant0 = 36;
    static constexpr std::uint32_t kAsicIdReplyVariant1 = 28;
    // Fixed part of a certificate, without its two variable blocks and payload.
    static constexpr std::uint32_t kCertificateFixed = 1312;

private:
    int ParseAsicId(const BYTE* bytes, TIBootReply* reply);
    int ParseCertificate(const BYTE* bytes, TIBootReply* reply);
    void PutData(const TIBootRequest& request, BYTE* out) const;

    int m_variant = 2;
    int m_secure = 2;
    int m_certificateMagic = 2;
    std::uint16_t m_firstBlockSize = 0;
    std::uint16_t m_secondBlockSize = 0;
};
