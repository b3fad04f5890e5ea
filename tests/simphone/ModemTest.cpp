// The simulated modem: AT answers as a byte stream and behind a simulated interface.
#include "platform/simphone/SimModemEndpoint.h"
#include "tests/simphone/SimCall.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;
using platform::device::sim::SimAction;
using platform::device::sim::SimEndpointConfig;
using platform::device::sim::SimModem;
using platform::device::sim::SimModemEndpoint;

// Checks the simulated modem at two levels. The SimModem tests pass text through Feed and compare
// the string that comes back; the size goes along with the pointer, so zero bytes reach the modem
// too. The SimModemEndpoint tests use write and read requests instead: a write hands bytes to the
// modem, and the answer waits in the endpoint until reads collect it. They also cover the read
// time-out, cancelling and the fault plan.
std::string Feed(SimModem& m, const std::string& s)
{
    return m.Feed(s.data(), s.size());
}

TEST(SimModem, AnswersByTable)
{
    // The "at." setting gives just the information line; the modem adds the line ends and the
    // closing OK.
    SimModem m(
        Config("modem", {{"imei", "490154203237518"}, {"at.AT+MFLEX", "+MFLEX: \"FLX_1\",\"X\",\"Y\",\"CARRIER\""}}));
    struct Case {
        std::string in, out;
    };
    // The rows share one modem, so each must end its line or it would run into the next. Commands
    // match whole, so AT+CGSN=1 is an error although AT+CGSN is known. A line without AT gets no
    // answer, but one of 300 characters gets ERROR.
    const Case cases[] = {
        {"AT\r", "\r\nOK\r\n"},
        {"at\r", "\r\nOK\r\n"},
        {"AT+CGSN\r", "\r\n490154203237518\r\n\r\nOK\r\n"},
        {"AT+CGMR\r", "\r\n+CGMR: \"SIM_R1.0.0\"\r\n\r\nOK\r\n"},
        {"AT+GMM\r", "\r\n+GMM: \"MODEL=SIMPHONE\"\r\n\r\nOK\r\n"},
        {"AT+MODE=8\r", "\r\nOK\r\n"},
        {"AT+MFLEX\r", "\r\n+MFLEX: \"FLX_1\",\"X\",\"Y\",\"CARRIER\"\r\n\r\nOK\r\n"},
        {"AT$QCDMG\r\n", "\r\nOK\r\n"},
        {"AT+NOPE\r", "\r\nERROR\r\n"},
        {"AT+CGSN=1\r", "\r\nERROR\r\n"},
        {std::string("\x0c\x14\x3a\x7e", 4) + "AT\r", "\r\nOK\r\n"},  // a DIAG probe before the command
        {"AT\rAT+CPAS\r", "\r\nOK\r\n\r\n+CPAS: 0\r\n\r\nOK\r\n"},
        {"hello\r", ""},
        {"\r", ""},
        {std::string(300, 'A') + "\r", "\r\nERROR\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Feed(m, c.in), c.out) << c.in;
}

TEST(SimModem, CommandsSplitAcrossWritesAndSilence)
{
    SimModem m;
    EXPECT_EQ(Feed(m, "A"), "");
    EXPECT_EQ(Feed(m, "T"), "");
    EXPECT_EQ(Feed(m, "\r"), "\r\nOK\r\n");
    std::string withZero("AT$QCDMG\r\n", 10);
    withZero.push_back('\0');
    EXPECT_EQ(Feed(m, withZero), "\r\nOK\r\n");
    // The split AT and AT$QCDMG make two; the line feed and the zero after the carriage return
    // count as no command.
    EXPECT_EQ(m.CommandsAnswered(), 2u);
    m.SetSilent(true);
    EXPECT_EQ(Feed(m, "AT\r"), "");
    SimModem quiet(Config("modem", {{"silent", "1"}}));
    EXPECT_EQ(Feed(quiet, "AT\r"), "");
}

TEST(SimModemEndpoint, WriteThenReadGivesTheReply)
{
    SimModemEndpoint e;
    ASSERT_EQ(RunRequest(e, WriteRequest(Text("AT\r"))).error, 0u);
    // The reply is six bytes, so a read for 19 returns short instead of waiting for more.
    Result r = RunRequest(e, ReadRequest(19));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(AsText(r.output), "\r\nOK\r\n");
    // Nothing more to read: the read ends with no bytes, as a COM port's time-out does.
    Result empty = RunRequest(e, ReadRequest(19));
    EXPECT_EQ(empty.error, 0u);
    EXPECT_TRUE(empty.output.empty());
    // A read smaller than the reply leaves the rest for the next one.
    RunRequest(e, WriteRequest(Text("AT+CPAS\r")));
    EXPECT_EQ(AsText(RunRequest(e, ReadRequest(4)).output), "\r\n+C");
    EXPECT_EQ(AsText(RunRequest(e, ReadRequest(100)).output), "PAS: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(RunRequest(e, platform::device::sim::SimRequest{}).error, DWORD(ERROR_INVALID_FUNCTION));
}

TEST(SimModemEndpoint, EmptyReadWaitsTheReadTimeout)
{
    // Without data a read stays pending for this many milliseconds, then ends with no error and no
    // bytes.
    SimModemEndpoint e(Config("modem", {{"readtimeout", "200"}}));
    const ULONGLONG start = GetTickCount64();
    Call read(e, ReadRequest(19));
    EXPECT_FALSE(read.Wait(50).has_value());
    ASSERT_TRUE(read.Wait(2000).has_value());
    EXPECT_TRUE(read.Wait(0)->output.empty());
    EXPECT_GE(GetTickCount64() - start, 150u);
}

TEST(SimModemEndpoint, FaultPlan)
{
    // Error 1167 is ERROR_DEVICE_NOT_CONNECTED, and the rule applies to the first write alone.
    SimModemEndpoint e(Config("modem", {{"write.1", "fail:1167"}}));
    EXPECT_EQ(RunRequest(e, WriteRequest(Text("AT\r"))).error, DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(RunRequest(e, ReadRequest(19)).output.empty());  // the failed write reached no modem
    // An empty read would end by itself, as the read above did; this rule keeps it pending so that
    // there is something to cancel.
    e.Behaviour().Set("read", 0, SimAction::Never());
    Call hung(e, ReadRequest(19));
    EXPECT_FALSE(hung.Wait(50).has_value());
    e.Cancel();
    ASSERT_TRUE(hung.Wait(1000).has_value());
    EXPECT_EQ(hung.Wait(0)->error, DWORD(ERROR_OPERATION_ABORTED));
}

}  // namespace
