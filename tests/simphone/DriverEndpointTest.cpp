// The maker's driver interface as the simulated phone answers it: buffers, script, fault plan.
#include "platform/simphone/SimDriverEndpoint.h"
#include "platform/simphone/SimPhones.h"
#include "tests/simphone/SimCall.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;
using platform::device::sim::SimAction;
using platform::device::sim::SimDriverEndpoint;
using platform::device::sim::SimEndpointConfig;

// Sends requests to a SimDriverEndpoint and checks error codes, output bytes and the number of
// completions. WriteInput, ReadInput and SetupPacket build the request layouts, and Header builds
// the expected output. RunRequest serves where the answer must come within its time limit; Call
// serves where a test has to see a request still pending, cancel it or count its completions.
// Replies come from the scenario settings, AddDataReply or QueueData and wait in the endpoint
// until a read on their channel takes them. Faults and delays come from rules, set in the scenario
// or through Behaviour().
constexpr DWORD kReplyBuffer = 4101;

// The length field counts the data without the pad: channel 2 with {1, 2, 3} gives 02 03 00 00 00
// 01 02 03 00. One pad byte is the accepted form; other values of pad serve to build malformed
// writes.
Bytes WriteInput(BYTE channel, const Bytes& data, std::size_t pad = 1)
{
    const DWORD n = static_cast<DWORD>(data.size());
    Bytes in = {channel, BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    in.insert(in.end(), data.begin(), data.end());
    in.insert(in.end(), pad, 0);
    return in;
}
// The count is 32 bits with the low byte first: channel 2 and count 16 give 02 10 00 00 00.
Bytes ReadInput(BYTE channel, DWORD count)
{
    return {channel, BYTE(count), BYTE(count >> 8), BYTE(count >> 16), BYTE(count >> 24)};
}
Result WriteData(SimDriverEndpoint& e, BYTE channel, const Bytes& data)
{
    return RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlWrite, WriteInput(channel, data), 0));
}
Result ReadData(SimDriverEndpoint& e, BYTE channel, DWORD count)
{
    return RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(channel, count), kReplyBuffer));
}
// The expected output of a read or an incoming control request: four zero bytes, then the payload,
// so {7, 8} becomes 00 00 00 00 07 08.
Bytes Header(const Bytes& payload)
{
    Bytes out(4, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
// The eight bytes of a USB setup packet, its 16-bit fields low byte first: (0x41, 2, 0, 5, 6)
// gives 41 02 00 00 05 00 06 00.
Bytes SetupPacket(BYTE type, BYTE request, WORD value, WORD index, WORD length)
{
    return {type,        request,          BYTE(value),  BYTE(value >> 8),
            BYTE(index), BYTE(index >> 8), BYTE(length), BYTE(length >> 8)};
}

TEST(SimDriver, InterfaceDescriptorFromTheScenario)
{
    SimDriverEndpoint e(
        Config("driver", {{"interface", "5"}, {"class", "0xFF"}, {"subclass", "3"}, {"protocol", "1"}}));
    Result r = RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlInterfaceDescriptor, Bytes(13, 0), 261));
    EXPECT_EQ(r.error, 0u);
    // After the four header bytes comes a standard USB interface descriptor: length 9, type 4,
    // interface 5, alternate setting 0, two endpoints, class, subclass, protocol and string index
    // 0.
    EXPECT_EQ(r.output, (Bytes{0, 0, 0, 0, 9, 4, 5, 0, 2, 0xFF, 3, 1, 0}));
    // The answer needs 13 bytes, so a capacity of 12 is refused outright; the control channel
    // below shortens its output instead.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlInterfaceDescriptor, Bytes(13, 0), 12)).error,
              DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SimDriver, DataChannelScriptAnswersWrites)
{
    // The key is the exact written data in hex, and the value is the reply queued when that data
    // arrives.
    SimDriverEndpoint e(Config("driver", {{"data.0c143a7e", "0c 01 02 7e"}}));
    ASSERT_EQ(WriteData(e, 2, {0x0C, 0x14, 0x3A, 0x7E}).error, 0u);
    EXPECT_EQ(e.Written(2), std::vector<Bytes>{Bytes({0x0C, 0x14, 0x3A, 0x7E})});
    // A read ends with what is queued and does not wait to fill its count: 200 are asked for and
    // four come.
    Result r = ReadData(e, 2, 200);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.output, Header({0x0C, 0x01, 0x02, 0x7E}));

    // A reply longer than the count asked comes in pieces.
    e.AddDataReply({1}, {1, 2, 3, 4, 5});
    ASSERT_EQ(WriteData(e, 2, {1}).error, 0u);
    EXPECT_EQ(ReadData(e, 2, 3).output, Header({1, 2, 3}));
    EXPECT_EQ(ReadData(e, 2, 3).output, Header({4, 5}));
    // Channels are kept apart.
    e.QueueData(3, {9});
    EXPECT_EQ(ReadData(e, 3, 10).output, Header({9}));
}

TEST(SimDriver, MalformedRequestsAreRefused)
{
    SimDriverEndpoint e;
    struct Case {
        const char* what;
        platform::device::sim::SimRequest request;
        DWORD error;
    };
    // A wrong layout gives ERROR_INVALID_PARAMETER, a capacity of 3 that cannot hold the four-byte
    // header gives ERROR_INSUFFICIENT_BUFFER, and a control code or request kind that the endpoint
    // does not serve gives ERROR_INVALID_FUNCTION.
    const Case cases[] = {
        {"write without its pad byte", Ioctl(SimDriverEndpoint::kIoctlWrite, WriteInput(2, {1, 2, 3}, 0), 0),
         ERROR_INVALID_PARAMETER},
        {"write with two pad bytes", Ioctl(SimDriverEndpoint::kIoctlWrite, WriteInput(2, {1, 2, 3}, 2), 0),
         ERROR_INVALID_PARAMETER},
        {"write above 4096", Ioctl(SimDriverEndpoint::kIoctlWrite, WriteInput(2, Bytes(4097, 1)), 0),
         ERROR_INVALID_PARAMETER},
        {"short read request", Ioctl(SimDriverEndpoint::kIoctlRead, {2, 1, 0, 0}, kReplyBuffer),
         ERROR_INVALID_PARAMETER},
        {"read without room for the header", Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 1), 3),
         ERROR_INSUFFICIENT_BUFFER},
        {"control without a setup packet", Ioctl(SimDriverEndpoint::kIoctlControl, {0xC1, 0, 0}, kReplyBuffer),
         ERROR_INVALID_PARAMETER},
        {"unknown control code", Ioctl(0x80002000, {}, 0), ERROR_INVALID_FUNCTION},
        {"ReadFile", ReadRequest(10), ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) EXPECT_EQ(RunRequest(e, c.request).error, c.error) << c.what;
    // No refused write may leave a trace. This has to come before the next line, whose write is
    // accepted.
    EXPECT_TRUE(e.Written(2).empty());
    // 4096 data bytes are the most a write may carry; the table above has 4097 refused.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlWrite, WriteInput(2, Bytes(4096, 1)), 0)).error, 0u);
}

TEST(SimDriver, ReadWaitsForDataAndCancelAbortsIt)
{
    SimDriverEndpoint e;
    // A Call, because RunRequest would report a failure when the read stays pending.
    Call pending(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 16), kReplyBuffer));
    EXPECT_FALSE(pending.Wait(50).has_value());
    e.QueueData(2, {7, 8});
    ASSERT_TRUE(pending.Wait(1000).has_value());
    // The first completion is kept, so a zero wait fetches it again without blocking.
    EXPECT_EQ(pending.Wait(0)->output, Header({7, 8}));

    Call cancelled(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 16), kReplyBuffer));
    EXPECT_EQ(e.WaitingReads(), 1u);
    e.Cancel();
    ASSERT_TRUE(cancelled.Wait(1000).has_value());
    EXPECT_EQ(cancelled.Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
    // Cancelling has to take the read off the waiting list as well as answer it; otherwise the
    // byte queued next would go to a request that is already finished.
    EXPECT_EQ(e.WaitingReads(), 0u);
    // Data that comes later is not eaten by the cancelled read.
    e.QueueData(2, {5});
    EXPECT_EQ(ReadData(e, 2, 16).output, Header({5}));
    EXPECT_EQ(cancelled.Completions(), 1u);
}

TEST(SimDriver, FaultPlanFromTheScenario)
{
    // A rule name can carry the number of the request it applies to, counted from 1, so "write.2"
    // hits the second write alone. Error 31 is ERROR_GEN_FAILURE and 23 is ERROR_CRC.
    SimDriverEndpoint e(Config(
        "driver", {{"write.2", "fail:31"}, {"read.1", "hang"}, {"control", "fail:23"}, {"descriptor", "bogus"}}));
    EXPECT_EQ(WriteData(e, 2, {1}).error, 0u);
    EXPECT_EQ(WriteData(e, 2, {2}).error, DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(WriteData(e, 2, {3}).error, 0u);
    EXPECT_EQ(e.Written(2), (std::vector<Bytes>{{1}, {3}}));  // the failed write never reached the phone

    // Data is queued before the read, so the wait below can come from the "hang" rule alone and
    // not from an empty channel.
    e.QueueData(2, {4});
    Call hung(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 16), kReplyBuffer));
    EXPECT_FALSE(hung.Wait(100).has_value());
    e.Cancel();
    ASSERT_TRUE(hung.Wait(1000).has_value());
    EXPECT_EQ(hung.Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(ReadData(e, 2, 16).output, Header({4}));  // the next read works and gets the data

    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, SetupPacket(0xC1, 0, 0, 0, 8), kReplyBuffer)).error,
              DWORD(ERROR_CRC));
    // A rule that cannot be read is ignored.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlInterfaceDescriptor, Bytes(13, 0), 261)).error, 0u);
}

TEST(SimDriver, LateAnswersComeAfterTheirDelayUnlessCancelled)
{
    SimDriverEndpoint e;
    // Number 0 applies the rule to both requests of this test, not just to the first.
    e.Behaviour().Set("tirom", 0, SimAction::Late(300));
    const ULONGLONG start = GetTickCount64();
    Call late(e, Ioctl(SimDriverEndpoint::kIoctlTiRomConfigure, {}, 0));
    EXPECT_FALSE(late.Wait(100).has_value());
    ASSERT_TRUE(late.Wait(2000).has_value());
    EXPECT_EQ(late.Wait(0)->error, 0u);
    // The limit is 50 ms under the delay because the tick count moves in coarse steps.
    EXPECT_GE(GetTickCount64() - start, 250u);

    Call cancelled(e, Ioctl(SimDriverEndpoint::kIoctlTiRomConfigure, {}, 0));
    e.Cancel();
    // Cancel completes the request before it returns, so a zero wait is enough.
    ASSERT_TRUE(cancelled.Wait(0).has_value());
    EXPECT_EQ(cancelled.Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
    // Sleeps past the 300 ms delay, so that a late answer still on its way would show up as a
    // second completion.
    Sleep(400);
    EXPECT_EQ(cancelled.Completions(), 1u);  // cancelled once, not answered again later
}

TEST(SimDriver, PendingRequestCanFailLate)
{
    // The error comes first and then the delay: error 23 after 200 ms.
    SimDriverEndpoint e(Config("driver", {{"read", "fail:23:200"}}));
    // With a byte ready, the read would succeed at once were it not for the rule; the failure must
    // also return none of it.
    e.QueueData(2, {1});
    Call failing(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 16), kReplyBuffer));
    EXPECT_FALSE(failing.Wait(50).has_value());  // pending first, as the driver's overlapped requests are
    ASSERT_TRUE(failing.Wait(2000).has_value());
    EXPECT_EQ(failing.Wait(0)->error, DWORD(ERROR_CRC));
    EXPECT_TRUE(failing.Wait(0)->output.empty());
}

TEST(SimAction, ParsesScenarioRules)
{
    using Kind = SimAction::Kind;
    struct Case {
        const char* text;
        bool ok;
        Kind kind;
        DWORD ms, error;
    };
    // In the text the error stands before the time, while the columns here have the time first:
    // "fail:0x17:40" gives 40 ms and error 23. Numbers may be decimal or hex with 0x, and words
    // must be in lower case.
    const Case cases[] = {
        {"answer", true, Kind::Answer, 0, 0},
        {"hang", true, Kind::Never, 0, 0},
        {"late:250", true, Kind::Late, 250, 0},
        {"fail:31", true, Kind::Fail, 0, 31},
        {"fail:0x17:40", true, Kind::Fail, 40, 23},
        {"late:", false, Kind::Answer, 0, 0},
        {"late:-1", false, Kind::Answer, 0, 0},
        {"fail:31:", false, Kind::Answer, 0, 0},
        {"fail:x", false, Kind::Answer, 0, 0},
        {"Hang", false, Kind::Answer, 0, 0},
        {"", false, Kind::Answer, 0, 0},
    };
    for (const Case& c : cases) {
        SimAction a;
        ASSERT_EQ(SimAction::Parse(c.text, &a), c.ok) << c.text;
        // A refused text is checked for the refusal alone; the other columns of its row are
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_EQ(a.ms, c.ms) << c.text;
        EXPECT_EQ(a.error, c.error) << c.text;
    }
}

TEST(SimDriver, DestroyingAbortsWhatIsStillPending)
{
    // Declared outside the block so that both calls outlive the endpoint and can be examined after
    // its destructor has run.
    std::unique_ptr<Call> read, hung;
    {
        SimDriverEndpoint e;
        // Without this rule the control request would be answered at once and nothing would be
        // pending at destruction.
        e.Behaviour().Set("control", 1, SimAction::Never());
        read = std::make_unique<Call>(e, Ioctl(SimDriverEndpoint::kIoctlRead, ReadInput(2, 1), kReplyBuffer));
        hung = std::make_unique<Call>(
            e, Ioctl(SimDriverEndpoint::kIoctlControl, SetupPacket(0xC1, 0, 0, 0, 8), kReplyBuffer));
    }
    // A zero wait: both requests have to be completed by the time the destructor returns.
    ASSERT_TRUE(read->Wait(0).has_value());
    ASSERT_TRUE(hung->Wait(0).has_value());
    EXPECT_EQ(read->Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(hung->Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
}

// Test commands on the control channel: send, poll, fetch with the exact vendor requests.
TEST(SimDriver, ControlChannelCarriesTestCommands)
{
    SimDriverEndpoint e(Config("driver", {{"cmd.000100020304", "80 01 00 02 aa bb"}}));
    // The length field 6 matches the six command bytes appended next, which are also the scenario
    // key.
    Bytes send = SetupPacket(0x41, 2, 0, 5, 6);
    send.insert(send.end(), {0x00, 0x01, 0x00, 0x02, 0x03, 0x04});
    Result w = RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, send, 5));
    EXPECT_EQ(w.error, 0u);
    EXPECT_EQ(w.output, Bytes(5, 0));
    EXPECT_EQ(e.Commands(), std::vector<Bytes>{Bytes({0x00, 0x01, 0x00, 0x02, 0x03, 0x04})});

    Bytes poll = SetupPacket(0xC1, 0, 0, 5, 8);
    poll.push_back(0);
    // The 06 equals the size of the scripted reply, which is six bytes. Polling leaves the reply
    // queued, as the second poll and the fetch show.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, poll, kReplyBuffer)).output,
              Header({0x00, 0x01, 0x00, 0x06, 0, 0, 0, 0}));
    // A capacity below the reply keeps only what fits.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, poll, 7)).output, Header({0x00, 0x01, 0x00}));

    // Asks for 12 bytes: six that lead the answer, ending in the size 00 06, and the six of the
    // reply itself.
    Bytes fetch = SetupPacket(0xC1, 1, 1, 5, 6 + 2 + 4);
    fetch.push_back(0);
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, fetch, kReplyBuffer)).output,
              Header({0x01, 0, 0, 0, 0x00, 0x06, 0x80, 0x01, 0x00, 0x02, 0xAA, 0xBB}));
    // The fetch took the reply off the queue, so the poll is back to eight zeros.
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, poll, kReplyBuffer)).output, Header(Bytes(8, 0)));

    // A command the phone does not know queues nothing.
    Bytes unknown = SetupPacket(0x41, 2, 0, 5, 1);
    unknown.push_back(0x77);
    RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, unknown, 5));
    EXPECT_EQ(RunRequest(e, Ioctl(SimDriverEndpoint::kIoctlControl, poll, kReplyBuffer)).output, Header(Bytes(8, 0)));
}

TEST(SimPhones, KindsAreRegisteredExplicitly)
{
    platform::device::sim::RegisterSimPhones();
    // The repeated call checks that registering twice still leaves each kind ready to be created.
    platform::device::sim::RegisterSimPhones();
    for (const char* kind : {"driver", "bootrom", "modem"}) {
        SimEndpointConfig c;
        c.kind = kind;
        EXPECT_NE(platform::device::sim::CreateSimEndpoint(c), nullptr) << kind;
    }
    SimEndpointConfig none;
    none.kind = "toaster";
    // An unknown kind gives a null pointer, not some default endpoint.
    EXPECT_EQ(platform::device::sim::CreateSimEndpoint(none), nullptr);
}

}  // namespace
