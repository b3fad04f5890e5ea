// What the caller of QTKSendCommand sees when the phone does not simply answer: silence and late
// replies, the TCMD index retry, replies longer than the caller's buffer, replies without bytes, and
// the phone going away in the middle of a command.
#include "phonelib/api/QTKMessages.h"
#include "tcutil/TCIInterface.h"
#include "tests/tccommands/TcPhoneFixture.h"

#include <future>

namespace tctest {
namespace {

ULONGLONG Elapsed(ULONGLONG since)
{
    return GetTickCount64() - since;
}

TEST_F(TcPhone, ASilentPhoneEndsAfterFourTimesTheCommandsTimeout)
{
    Start({.extraSettings = "set.tc.39 = silent\nset.tc.20 = late:600:00\n"});
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Send("VERSION", {0xFF, 0xFF}, 1, nullptr), 45);  // "Poll unsuccessful"
    EXPECT_GE(Elapsed(start), 3900u);
    EXPECT_LT(Elapsed(start), 8000u);
    EXPECT_NE(Log().find("CQTKTCILauncher::TCICmdErrorStatus() Poll device unsuccessful error"), std::string::npos);
    // A late reply within the deadline still arrives.
    start = GetTickCount64();
    Bytes reply;
    EXPECT_EQ(Send("RDELEM", Bytes(8, 0), 1, &reply), QTK_OK);
    EXPECT_EQ(reply, Bytes{0x00});
    EXPECT_GE(Elapsed(start), 550u);
}

TEST_F(TcPhone, ASilentPhoneOnItsDataEndpointsTimesOutAfterOneRead)
{
    Start({.family = "tavx",
           .tciProtocol = 4,
           .endpoints = 2,
           .interfaceProtocol = 1,
           .extraSettings = "set.tc.39 = silent\n"});
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Send("VERSION", {0xFF, 0xFF}, 1, nullptr), QTK_ERR_TCI_POLL_TIMEOUT);
    EXPECT_GE(Elapsed(start), 950u);
    EXPECT_LT(Elapsed(start), 4000u);
}

TEST_F(TcPhone, APhoneThatTakesOnlyIndexEightIsAskedAgainAndKeepsIt)
{
    Start({.extraSettings = "set.interface = 3\nset.subclass = 3\nset.tcindex = 8\nset.tc.39 = 0102\n"});
    Bytes reply;
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, 2, &reply), QTK_OK);
    EXPECT_LT(Elapsed(start), 2000u);  // the stalled send ends its attempt at once, no polling
    EXPECT_EQ(reply, (Bytes{0x01, 0x02}));
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, 2, &reply), QTK_OK);
    std::vector<WORD> sendIndexes;
    for (const Bytes& c : m_phone->ControlTransfers())
        if (c.size() >= 8 && c[0] == 0x41) sendIndexes.push_back(static_cast<WORD>(c[4] | (c[5] << 8)));
    EXPECT_EQ(sendIndexes, (std::vector<WORD>{3, 8, 8}));  // from then on with 8 only
}

TEST_F(TcPhone, AConfirmedIndexIsNotRetriedAndAFailureMapsTheFirstAttempt)
{
    Start({.extraSettings = "set.interface = 3\nset.subclass = 3\nset.tc.39 = 0102\nset.tc.36 = error:5\n"});
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, 2, nullptr), QTK_OK);
    EXPECT_EQ(Send("SUSPEND", {0x01}, 2, nullptr), 32);
    int sends = 0;
    for (const Bytes& c : m_phone->ControlTransfers())
        if (c.size() >= 8 && c[0] == 0x41) ++sends;
    EXPECT_EQ(sends, 2);
    const std::string log = Log();
    // The support data's length at the error level, its bytes only at the verbose level.
    EXPECT_NE(log.find("CQTKSession::DumpPacket - (1 bytes)"), std::string::npos);
    EXPECT_NE(log.find("V(02) [" + std::string(4 - std::to_string(m_id).size(), '0') + std::to_string(m_id) +
                       "] CQTKSession::DumpPacket - 01 "),
              std::string::npos);
    EXPECT_EQ(log.find("E(02) [" + std::string(4 - std::to_string(m_id).size(), '0') + std::to_string(m_id) +
                       "] CQTKSession::DumpPacket - 01 "),
              std::string::npos);
    EXPECT_NE(log.find("CQTKTCILauncher::SendCommand - Send error to application"), std::string::npos);
}

TEST_F(TcPhone, ResponseCapacityDecidesWhatIsCopied)
{
    Start({.extraSettings = "set.tc.39 = 00010203040506070809\nset.tc.1f = oversize:300\nset.tc.36 = error:9\n"
                            "set.tc.22 = ack\n"});
    // Shorter than the reply: what fits, the full length, 133.
    Bytes buffer(8, 0xEE);
    int length = 4;
    EXPECT_EQ(QTKSendCommand(m_id, m_handle, "VERSION", nullptr, 0, buffer.data(), &length, 0, 2), 133);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(buffer, (Bytes{0, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}));
    // No capacity (as the flash command asks): nothing copied, the reply's length reported.
    Bytes small(256, 0xEE);
    length = 0;
    EXPECT_EQ(QTKSendCommand(m_id, m_handle, "FLASH", nullptr, 0, small.data(), &length, 0, 2), QTK_OK);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(small, Bytes(256, 0xEE));
    EXPECT_EQ(QTKSendCommand(m_id, m_handle, "VERSION", nullptr, 0, nullptr, nullptr, 0, 2), QTK_OK);
    // Replies without bytes leave a length of 0, not the capacity.
    for (const char* command : {"SUSPEND", "RESTART"}) {
        length = 8;
        EXPECT_EQ(QTKSendCommand(m_id, m_handle, command, nullptr, 0, buffer.data(), &length, 0, 2), QTK_OK);
        EXPECT_EQ(length, 0) << command;
    }
}

TEST_F(TcPhone, UnplugDuringACommandEndsItAndReleasesTheInstance)
{
    Start({.extraSettings = "set.tc.39 = late:3000:0102\n"});
    const ULONGLONG start = GetTickCount64();
    auto command = std::async(std::launch::async, [&] { return Send("VERSION", {0xFF, 0xFF}, 2, nullptr); });
    Sleep(300);
    ASSERT_TRUE(m_api->Unplug("phone1"));
    ASSERT_EQ(command.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_NE(command.get(), QTK_OK);
    EXPECT_LT(Elapsed(start), 12000u);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_window.Received(WM_QTK_DEVICE_REMOVAL).empty(); },
                                       testsupport::kEventBoundMs));
    char name[64];
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return std::string(TCIGetTableName(m_id, name, sizeof(name))).rfind("13001,", 0) == 0; },
        testsupport::kEventBoundMs));
}

}  // namespace
}  // namespace tctest
