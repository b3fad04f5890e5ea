// DIAG frames as byte tables: the CRC, escaping, request frames of plain and subsystem commands,
// every answer of the reply parser, and a seeded fuzz of the parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/commands/QTKDiagPackageHandler.h"
#include "platform/simphone/SimDiag.h"
#include "tests/diag/DiagTestSupport.h"

namespace {

using diagtest::Bytes;
using diagtest::Wire;
using platform::device::sim::SimDiag;

// Encodes DIAG requests and parses replies against byte tables written out by hand. The command
// table is loaded once and shared by the whole suite, so a test that changes it must put it back.
// The handler is built anew for each test.
class DiagFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CQTKDiagCmdDatabase::GetInstance()->Acquire(0), QTK_OK); }
    static void TearDownTestSuite() { CQTKDiagCmdDatabase::Destroy(); }

    // Encodes one command into a buffer of exactly the given capacity and checks the result code.
    // On an expected success the frame is cut to the length the handler reported; for an expected
    // refusal the returned bytes are empty, so callers can ignore them.
    Bytes Package(const char* command, const Bytes& data, int capacity = 64, QTKResultCode expected = QTK_OK)
    {
        Bytes out(static_cast<std::size_t>(capacity));
        int length = -1;
        EXPECT_EQ(
            m_handler.CreatePackage(command, data.data(), static_cast<int>(data.size()), out.data(), capacity, &length),
            expected)
            << command;
        out.resize(expected == QTK_OK ? static_cast<std::size_t>(length) : 0);
        return out;
    }

    CQTKDiagPackageHandler m_handler{0};
};

TEST_F(DiagFrame, CrcIsX25)
{
    // The customary check input for CRC algorithms; CRC-16/X-25 gives 0x906E for it.
    const std::string check = "123456789";
    EXPECT_EQ(CQTKDiagPackageHandler::ComputeCrc(reinterpret_cast<const BYTE*>(check.data()), check.size()), 0x906E);
    // The status request the modem session probes with.
    const BYTE status = 0x0C;
    EXPECT_EQ(CQTKDiagPackageHandler::ComputeCrc(&status, 1), 0x3A14);
    // The CRC 0x3A14 goes out low byte first, as 0x14, 0x3A. Running the CRC over data and CRC
    // together gives a fixed residue for an intact frame, so a receiver can check it without
    // splitting the CRC off.
    const Bytes withCrc = {0x0C, 0x14, 0x3A};
    EXPECT_EQ(CQTKDiagPackageHandler::ComputeCrc(withCrc.data(), withCrc.size()), CQTKDiagPackageHandler::kGoodResidue);
}

TEST_F(DiagFrame, EscapeAndUnescape)
{
    struct Case {
        Bytes plain;
        Bytes escaped;
    };
    // Only the last 0x7E is a flag and stays single. Before it, 0x7E becomes 0x7D 0x5E and 0x7D
    // becomes 0x7D 0x5D, so 7E 7D 7E turns into 7D 5E 7D 5D 7E. A plain 0x5E or 0x5D passes
    // unchanged.
    const Case cases[] = {
        {{0x7E}, {0x7E}},
        {{0x01, 0x02, 0x7E}, {0x01, 0x02, 0x7E}},
        {{0x7E, 0x7D, 0x7E}, {0x7D, 0x5E, 0x7D, 0x5D, 0x7E}},
        {{0x5E, 0x5D, 0x7D, 0x7D, 0x7E}, {0x5E, 0x5D, 0x7D, 0x5D, 0x7D, 0x5D, 0x7E}},
    };
    for (const Case& c : cases) {
        // Shared by both calls, so each must replace what the vector held instead of appending to
        // it.
        Bytes out;
        ASSERT_TRUE(CQTKDiagPackageHandler::Escape(c.plain.data(), c.plain.size(), out));
        EXPECT_EQ(out, c.escaped);
        ASSERT_TRUE(CQTKDiagPackageHandler::Unescape(c.escaped.data(), c.escaped.size(), out));
        EXPECT_EQ(out, c.plain);
    }
    Bytes out;
    // Has no closing flag and ends in an escape byte with nothing after it; both directions refuse
    // it.
    const Bytes open = {0x01, 0x7D};
    EXPECT_FALSE(CQTKDiagPackageHandler::Escape(open.data(), open.size(), out));
    EXPECT_FALSE(CQTKDiagPackageHandler::Unescape(open.data(), open.size(), out));
    EXPECT_FALSE(CQTKDiagPackageHandler::Escape(nullptr, 0, out));
}

TEST_F(DiagFrame, RequestBytesOfPlainAndSubsystemCommands)
{
    EXPECT_EQ(Package("Version Number", {}), Wire({0x00}));
    // Names match without regard to case, and the data follows the command byte directly.
    EXPECT_EQ(Package("version NUMBER", {0x7E, 0x7D, 0x11}), Wire({0x00, 0x7E, 0x7D, 0x11}));
    // One command byte, four for the two escaped data bytes, two for the CRC and one flag make 8.
    // The sum holds only because neither CRC byte needs escaping here.
    EXPECT_EQ(Package("Version Number", {0x7E, 0x7D}).size(), 1u + 4 + 2 + 1);  // both data bytes doubled
    // A subsystem command carries a four-byte header that starts with the dispatch code 0x4B; the
    // data comes after it.
    EXPECT_EQ(Package("EFS2_DIAG_OPEN", {'/', 'a'}), Wire({0x4B, 0x13, 0x02, 0x00, '/', 'a'}));
    EXPECT_EQ(Package("Master Clear", {}), Wire({0x4B, 0x00, 0x0E, 0x00}));
    EXPECT_EQ(Package("Memory Peek BYTE ", {0x01}), Wire({0x02, 0x01}));
}

TEST_F(DiagFrame, ACrcByteEqualToTheFlagIsEscaped)
{
    const Bytes kEscapedFlag = {0x7D, 0x5E};
    // Find a one-byte payload whose CRC holds a 0x7E, independently of the code under test.
    for (int b = 0; b < 256; ++b) {
        const Bytes body = {0x00, static_cast<BYTE>(b)};
        const WORD crc = SimDiag::Crc(body);
        // Either half of the CRC will do, since both are sent as single bytes and both can collide
        // with the flag.
        if ((crc & 0xFF) != 0x7E && (crc >> 8) != 0x7E) continue;
        const Bytes frame = Package("Version Number", {static_cast<BYTE>(b)});
        EXPECT_EQ(frame, Wire(body));
        // The first 0x7E found must be the last byte, or a receiver would end the frame too early.
        EXPECT_EQ(std::find(frame.begin(), frame.end() - 1, 0x7E), frame.end() - 1) << "a flag before the end";
        EXPECT_NE(std::search(frame.begin(), frame.end(), kEscapedFlag.begin(), kEscapedFlag.end()), frame.end());
        return;
    }
    // Reached only when the search finds no candidate, so the test cannot pass without having
    // checked a frame.
    FAIL() << "no payload byte gives a CRC byte of 0x7E";
}

TEST_F(DiagFrame, RequestRefusals)
{
    Package("No Such Command", {}, 64, QTK_ERR_DIAG_UNSUPPORTED);
    Package("Memory Peek BYTE", {}, 64, QTK_ERR_DIAG_UNSUPPORTED);  // the table's name has a trailing blank
    Package("", {}, 64, QTK_ERR_DIAG_UNSUPPORTED);
    Package("Version Number", {1, 2}, 5, QTK_ERR_INVALID_PARAMETER);  // body and CRC and flag need 6
    // Unescaped this is 1 + 1 + 2 + 1 = 5 bytes; the doubled 0x7E makes it 6.
    Package("Version Number", {0x7E}, 5, QTK_ERR_INVALID_PARAMETER);  // fits before escaping only
    // The exact fit is accepted, which pins the limit from the other side.
    EXPECT_EQ(Package("Version Number", {1, 2}, 6).size(), 6u);
    BYTE out[16];
    int length = 0;
    // A null data pointer is refused when the count says there are bytes to read.
    EXPECT_EQ(m_handler.CreatePackage("Version Number", nullptr, 2, out, 16, &length), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_handler.CreatePackage("Version Number", nullptr, 0, out, 16, nullptr), QTK_ERR_INVALID_PARAMETER);
}

TEST_F(DiagFrame, ReplyParsing)
{
    struct Case {
        const char* what;
        Bytes reply;
        QTKResultCode result;
        Bytes payload;
    };
    Bytes damaged = Wire({0x00, 0x41, 0x42});
    // Flips one payload bit, 0x41 to 0x40, and leaves the CRC as it was, so only the CRC check can
    // notice.
    damaged[1] ^= 0x01;
    Bytes openEnded = Wire({0x00, 0x41});
    openEnded.pop_back();
    // Refusal codes are recognised from the first byte, before the flag and CRC are looked at,
    // which is why a lone 0x42 is enough. For successes the header is dropped: 4B 13 02 00 05 06
    // leaves 05 06.
    const Case cases[] = {
        {"plain", Wire({0x00, 0x41, 0x42}), QTK_OK, {0x41, 0x42}},
        {"subsystem", Wire({0x4B, 0x13, 0x02, 0x00, 0x05, 0x06}), QTK_OK, {0x05, 0x06}},
        {"escaped payload", Wire({0x01, 0x7E, 0x7D, 0x00}), QTK_OK, {0x7E, 0x7D, 0x00}},
        {"header only", Wire({0x0C}), QTK_OK, {}},
        {"bad command, no CRC check", {0x13, 0xFF, 0xFF, 0x7E}, QTK_ERR_DIAG_BAD_COMMAND, {}},
        {"bad parameters", Wire({0x14, 0x00}), QTK_ERR_DIAG_BAD_PARAMETERS, {}},
        {"bad length", Wire({0x15, 0x00}), QTK_ERR_DIAG_BAD_LENGTH, {}},
        {"bad mode", Wire({0x18}), QTK_ERR_DIAG_BAD_MODE, {}},
        {"bad SPC mode", {0x42}, QTK_ERR_DIAG_BAD_SPC_MODE, {}},
        {"one damaged byte", damaged, QTK_ERR_CRC, {}},
        {"no closing flag", openEnded, QTK_ERR_INVALID_PARAMETER, {}},
        {"subsystem reply shorter than its header", Wire({0x4B, 0x13}), QTK_ERR_INVALID_PARAMETER, {}},
        {"CRC only", Wire({}), QTK_ERR_INVALID_PARAMETER, {}},
        {"flag only", {0x7E}, QTK_ERR_INVALID_PARAMETER, {}},
        {"empty", {}, QTK_ERR_READ_FAILED, {}},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.reply;
        buffer.push_back(0xEE);  // guard: the parser works within the length it is given
        // Starts at an impossible value, so a path that forgets to set the length to 0 shows up.
        int payload = -1;
        EXPECT_EQ(m_handler.ParseResponse(buffer.data(), static_cast<int>(c.reply.size()), &payload), c.result)
            << c.what;
        EXPECT_EQ(payload, static_cast<int>(c.payload.size())) << c.what;
        // The payload is moved to the front of the same buffer. The max keeps the range valid if
        // the length is still -1.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + std::max(payload, 0)), c.payload) << c.what;
        // Depends on the DIAG refusal codes being numbered in one unbroken run.
        if (c.result >= QTK_ERR_DIAG_BAD_COMMAND && c.result <= QTK_ERR_DIAG_BAD_SPC_MODE) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), c.reply) << c.what << ": refusals leave the buffer";
        }
        EXPECT_EQ(buffer.back(), 0xEE) << c.what;
    }
}

TEST_F(DiagFrame, TheTablesResponseCodesReplaceTheDefaults)
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    table->Release(0);
    table->Acquire(0);  // back to the built-in rows, reloaded
    // A handler of its own, so the changed codes never reach the fixture's.
    CQTKDiagPackageHandler handler(0);
    handler.ReloadResponseCodes();
    EXPECT_EQ(handler.GetSubsystemDispatchCode(), 0x4B);
    EXPECT_EQ(handler.GetErrorResult(0x42), QTK_ERR_DIAG_BAD_SPC_MODE);
    // A table that names other codes.
    table->Release(0);
    // Codes in a table line are hexadecimal: "20" is looked up below as 0x20.
    table->ParseLine("\"Bad Command\"|20|||||||", 0);
    table->ParseLine("\"Subsystem Dispatch\"|4C|||||||", 0);
    handler.ReloadResponseCodes();
    EXPECT_EQ(handler.GetErrorResult(0x20), QTK_ERR_DIAG_BAD_COMMAND);
    // The new row replaces the default instead of adding to it, so 0x13 is no longer an error.
    EXPECT_EQ(handler.GetErrorResult(0x13), QTK_OK);
    EXPECT_EQ(handler.GetSubsystemDispatchCode(), 0x4C);
    // Drops the altered rows and loads the built-in ones again for the tests that follow.
    table->Release(0);
    table->Acquire(0);
}

// Random and mutated replies never take the parser outside the bytes it is given, and it always
// answers one of its result codes with a payload no longer than the reply.
TEST_F(DiagFrame, ParserFuzz)
{
    // The fixed seed makes a failing round number repeatable.
    std::mt19937 random(20240611);
    const std::vector<QTKResultCode> allowed = {
        QTK_OK, QTK_ERR_INVALID_PARAMETER, QTK_ERR_READ_FAILED, QTK_ERR_CRC, 166, 167, 168, 169, 170};
    // Well-formed frames, which small mutations bring close to valid, and runs of nothing but
    // escapes or flags.
    const Bytes seeds[] = {Wire({0x00, 0x41, 0x42}), Wire({0x4B, 0x13, 0x02, 0x00, 0x7E}), Wire({0x7D, 0x7E, 0x7D}),
                           Bytes(40, 0x7D), Bytes(3, 0x7E)};
    constexpr std::size_t kGuard = 16;
    for (int round = 0; round < 20000; ++round) {
        Bytes reply;
        if (round % 3 == 0) {
            reply.resize(random() % 300);
            // About a quarter of the bytes are forced to 0x7D or 0x7E, which plain random data
            // would rarely hold.
            for (BYTE& b : reply) b = static_cast<BYTE>(random() % 4 == 0 ? 0x7D + random() % 2 : random());
        } else {
            reply = seeds[random() % std::size(seeds)];
            // Applies one to four mutations, stopping once the reply is empty because the modulo
            // by its size below would divide by zero.
            for (int m = 0, n = 1 + random() % 4; m < n && !reply.empty(); ++m) {
                const std::size_t at = random() % reply.size();
                switch (random() % 4) {
                    case 0:
                        reply[at] = static_cast<BYTE>(random());
                        break;
                    case 1:
                        reply.erase(reply.begin() + static_cast<long>(at));
                        break;
                    case 2:
                        reply.insert(reply.begin() + static_cast<long>(at), 0x7D);
                        break;
                    default:
                        // Truncates at the chosen position; position 0 empties the reply.
                        reply.resize(at);
                        break;
                }
            }
        }
        Bytes buffer(reply);
        // The guard lies beyond the length passed to the parser, so a write past the end changes
        // it.
        buffer.insert(buffer.end(), kGuard, 0xA5);
        int payload = -1;
        const QTKResultCode r = m_handler.ParseResponse(buffer.data(), static_cast<int>(reply.size()), &payload);
        ASSERT_NE(std::find(allowed.begin(), allowed.end(), r), allowed.end()) << "round " << round;
        ASSERT_GE(payload, 0);
        ASSERT_LE(static_cast<std::size_t>(payload), reply.size());
        // A failed parse must report no payload at all.
        ASSERT_TRUE(r == QTK_OK || payload == 0);
        for (std::size_t g = 0; g < kGuard; ++g) ASSERT_EQ(buffer[reply.size() + g], 0xA5) << "round " << round;
    }
}

}  // namespace
