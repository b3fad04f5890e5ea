// The simulated TI boot ROM: the configured exchange and the "<i" token request.
#include "phonelib/sessions/QTKTIBootProtocol.h"
#include "platform/simphone/SimBootRom.h"
#include "tests/simphone/SimCall.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;
using platform::device::sim::SimBootRom;
using platform::device::sim::SimDriverEndpoint;
using platform::device::sim::SimEndpointConfig;

// Drives a SimBootRom with driver control requests and checks the bytes it sends back. Write2
// wraps a payload in the write layout: channel byte 2, a 32-bit length with the low byte first,
// the data and one pad byte. The upper two length bytes are fixed at zero, so a payload must stay
// below 65536 bytes. The first test configures the ROM, reads its ID message and writes the boot
// command; the second sends "<i" without configuring and hands the reply to CQTKTIBootProtocol.
Result Write2(SimBootRom& rom, const Bytes& data)
{
    const DWORD n = static_cast<DWORD>(data.size());
    Bytes in = {2, BYTE(n), BYTE(n >> 8), 0, 0};
    in.insert(in.end(), data.begin(), data.end());
    in.push_back(0);
    return RunRequest(rom, Ioctl(SimDriverEndpoint::kIoctlWrite, in, 0));
}

// Channel 2, then the count with its low byte first: 00 08 is 0x0800, or 2048.
const Bytes kReadUpTo2048 = {2, 0x00, 0x08, 0, 0};

TEST(SimBootRom, ConfiguredRomSendsItsAsicIdAndTakesTheBootCommand)
{
    const char* id = "00112233445566778899aabbccddeeff01020304";
    SimBootRom rom(Config("bootrom", {{"publicid", id}}));
    // Before the configuration the ROM has nothing to say.
    Call early(rom, Ioctl(SimDriverEndpoint::kIoctlRead, kReadUpTo2048, 4101));
    EXPECT_FALSE(early.Wait(50).has_value());
    // Ends the read still pending from above; left waiting, it could take the message that the
    // read after the configure request expects.
    rom.Cancel();

    ASSERT_EQ(RunRequest(rom, Ioctl(SimDriverEndpoint::kIoctlTiRomConfigure, {}, 0)).error, 0u);
    Result r = RunRequest(rom, Ioctl(SimDriverEndpoint::kIoctlRead, kReadUpTo2048, 4101));
    ASSERT_EQ(r.error, 0u);
    // Four header bytes plus 35 message bytes; the ID fills message bytes 15 to 34, so a shorter
    // reply would put the iterators below out of range.
    ASSERT_GE(r.output.size(), 4u + 35u);
    const Bytes message(r.output.begin() + 4, r.output.end());
    EXPECT_EQ(message, rom.AsicIdMessage());
    const Bytes publicId(message.begin() + 15, message.begin() + 35);
    Bytes expected;
    ASSERT_TRUE(platform::device::sim::ParseHex(id, &expected));
    EXPECT_EQ(publicId, expected);
    EXPECT_EQ(rom.PublicIdText(), id);

    EXPECT_EQ(rom.BootCommands(), 0u);
    ASSERT_EQ(Write2(rom, {0x02, 0x00, 0x03, 0xF0}).error, 0u);
    EXPECT_EQ(rom.BootCommands(), 1u);
}

TEST(SimBootRom, TokenRequestDecodesWithTheCodec)
{
    struct Case {
        const char* secure;
        const char* size;
        int variant;
        int isSecure;
    };
    // The four rows pair both settings in each combination: the size alone decides the variant (36
    // gives 0, 28 gives 1) and "secure" alone decides the flag.
    const Case cases[] = {{"0", "36", 0, 0}, {"1", "36", 0, 1}, {"1", "28", 1, 1}, {"0", "28", 1, 0}};
    for (const Case& c : cases) {
        SimBootRom rom(Config("bootrom", {{"secure", c.secure}, {"asicid", c.size}}));
        ASSERT_EQ(Write2(rom, {'<', 'i'}).error, 0u);
        Result r = RunRequest(rom, Ioctl(SimDriverEndpoint::kIoctlRead, {2, 128, 0, 0, 0}, 4101));
        ASSERT_EQ(r.error, 0u);
        CQTKTIBootProtocol codec;
        TIBootReply reply;
        reply.kind = TIBOOT_KIND_ASIC_ID;
        // The four header bytes are no part of the message, so the length and the data pointer
        // both skip them.
        reply.length = static_cast<std::uint32_t>(r.output.size() - 4);
        EXPECT_EQ(codec.ParseResponse(r.output.data() + 4, &reply), TIBOOT_OK) << c.size;
        EXPECT_EQ(codec.Variant(), c.variant) << c.size;
        EXPECT_EQ(codec.IsSecure(), c.isSecure) << c.secure;
    }
}

}  // namespace
