// A TI chip's boot ROM behind the maker's USB driver: sends its ASIC ID message once the interface
// is configured for it, takes the boot command, and answers the "<i" token request.
#pragma once

#include "platform/simphone/SimDriverEndpoint.h"

#include <atomic>

namespace platform::device::sim {

class SimBootRom : public SimDriverEndpoint {
public:
    static constexpr DWORD kBootCommand = 0xF0030002;  // sent as 4 little-endian bytes
    static constexpr std::size_t kPublicIdSize = 20;
    static constexpr std::size_t kPublicIdOffset = 15;  // within the ASIC ID message

    // Scenario keys, besides the driver's: "publicid" (40 hex digits), "secure" (1: the token
    // reply carries a non-zero ID), "asicid" (36 or 28: the token reply's size from ">i").
    explicit SimBootRom(const SimEndpointConfig& config = {});

    // The message the ROM sends on its own once configured.
    Bytes AsicIdMessage() const;
    // The reply to "<i".
    Bytes AsicIdReply() const;
    // The published ID as 40 lowercase hexadecimal digits.
    std::string PublicIdText() const;
    unsigned BootCommands() const;

protected:
    Bytes AnswerData(BYTE channel, const Bytes& written) override;
    Bytes AnswerTiRomConfigure() override;

private:
    Bytes m_publicId;
    bool m_secure = false;
    std::size_t m_replySize = 36;
    std::atomic<unsigned> m_bootCommands{0};
};

}  // namespace platform::device::sim
