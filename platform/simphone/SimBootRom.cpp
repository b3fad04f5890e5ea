// A TI chip's boot ROM behind the maker's USB driver.
#include "platform/simphone/SimBootRom.h"

#include <cstdio>

namespace platform::device::sim {

namespace {
const BYTE kDefaultPublicId[SimBootRom::kPublicIdSize] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                                                          0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x0F, 0x1E, 0x2D, 0x3C};
}  // namespace

SimBootRom::SimBootRom(const SimEndpointConfig& config) : SimDriverEndpoint(config)
{
    if (!ParseHex(config.Get("publicid"), &m_publicId) || m_publicId.size() != kPublicIdSize)
        m_publicId.assign(kDefaultPublicId, kDefaultPublicId + kPublicIdSize);
    m_secure = config.Get("secure") == "1";
    m_replySize = ParseNumberOr(config.Get("asicid"), 36) == 28 ? 28 : 36;
}

// Sub-blocks of the ROM's message: a count, then id, secure mode, public ID, key hash and checksum
// items, each a type byte, a length byte and a fixed byte before its data.
Bytes SimBootRom::AsicIdMessage() const
{
    Bytes m = {0x05};
    const Bytes id = {0x01, 0x05, 0x01, 0x34, 0x30, 0x07, 0x01};
    const Bytes secureMode = {0x13, 0x02, 0x01, static_cast<BYTE>(m_secure ? 0x01 : 0x00)};
    m.insert(m.end(), id.begin(), id.end());
    m.insert(m.end(), secureMode.begin(), secureMode.end());
    m.insert(m.end(), {0x12, 0x15, 0x01});
    m.insert(m.end(), m_publicId.begin(), m_publicId.end());
    m.insert(m.end(), {0x14, 0x15, 0x01});
    m.insert(m.end(), kPublicIdSize, 0x5A);
    m.insert(m.end(), {0x15, 0x09, 0x01});
    m.insert(m.end(), 8, 0xC5);
    return m;
}

Bytes SimBootRom::AsicIdReply() const
{
    Bytes r = {'>', 'i', 0x30, 0x34};
    for (std::size_t i = 0; i < 16; ++i) r.push_back(m_secure ? m_publicId[i] : 0);
    r.resize(m_replySize, 0xA5);
    return r;
}

std::string SimBootRom::PublicIdText() const
{
    std::string text;
    char two[3];
    for (BYTE b : m_publicId) {
        std::snprintf(two, sizeof(two), "%02x", b);
        text += two;
    }
    return text;
}

unsigned SimBootRom::BootCommands() const
{
    return m_bootCommands;
}

Bytes SimBootRom::AnswerData(BYTE channel, const Bytes& written)
{
    const Bytes boot = {0x02, 0x00, 0x03, 0xF0};
    if (channel == 2 && written == boot) {
        ++m_bootCommands;
        return {};
    }
    if (channel == 2 && written == Bytes{'<', 'i'}) return AsicIdReply();
    return SimDriverEndpoint::AnswerData(channel, written);
}

Bytes SimBootRom::AnswerTiRomConfigure()
{
    return AsicIdMessage();
}

}  // namespace platform::device::sim
