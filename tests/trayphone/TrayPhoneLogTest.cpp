// What a phone says, in the logs of the real Halvane.exe: an AT phone on the real-COM-port bench whose
// IMEI answer holds CR LF, a NUL and a line shaped like one of the program's own, whose version holds
// line breaks, and whose product string holds a line shaped like one of the library's. Each answer stays inside its
// entry, shown escaped (all of it, past the NUL), and no line of either log begins with what the phone said; what the
// program does with the values is unchanged.
#include "tests/trayphone/TrayPhoneFixture.h"
#include "tray/TrayUtil.h"

#include <gtest/gtest.h>

namespace {

using namespace trayphone;
using trayapp::ForeignLines;
using trayapp::LogFile;

// The bench port's IMEI answer (CMakeLists.txt): "490154203237518" CR LF, kForgedEntry, a NUL, "hidden";
// its version, the value itself, holds each kind of line break.
const char* const kVersion = "R1.0\r\nR2.0\rR3.0\nR4.0";
const char* const kForgedEntry = "2024-01-01 00:00:00 [0x00000001] [KZUM] Register device successfully";
const char* const kForgedCoreLine = "00:00:00 [0x00000001] N(00) [----] QTKSetLoggerHandle (<-)";

// The scenario's hex form of a text.
std::string HexText(const std::string& text)
{
    std::string out = "hex:";
    char two[4];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof(two), "%s%02x", out.size() > 4 ? " " : "", c);
        out += two;
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

TEST_F(TrayPhone, AnswersWithLineBreaksAndNulsStayInsideTheirLogEntries)
{
    const std::string com = Env("HALVANE_TEST_FORGING_COM");
    ASSERT_FALSE(com.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
    TrayProgram p;
    Prepare(p, LandingSection("sim", "*", "*", "*", " appendData=\"1\"", Landing("/forged")));
    p.WriteScenario(
        BenchPhone(com, "4a25", false, kModemInterface, HexText(std::string("Corvalin Phone\r\n") + kForgedCoreLine)));
    ASSERT_TRUE(p.Start(Environment(p)));
    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log();
    // The values as the program reads them from the answers, sent as they are.
    EXPECT_EQ(QueryValue(line, "a4"), EscapeUrl(ScrambleText("490154203237518")).str()) << line;
    EXPECT_EQ(QueryValue(line, "a5"), EscapeUrl(kVersion).str()) << line;

    const std::string log = p.Log();
    EXPECT_NE(log.find(std::string("IMEI(AT) is: [\\r\\n490154203237518\\r\\n") + kForgedEntry +
                       "\\0hidden\\r\\n\\r\\nOK\\r\\n]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SW Version: R1.0\\r\\nR2.0\\rR3.0\\nR4.0\r\n"), std::string::npos) << log;
    std::vector<std::string> foreign = ForeignLines(log, LogFile::Program, kForgedEntry);
    EXPECT_TRUE(foreign.empty()) << "lines of HalvaneLog.txt that are no entry of the program's:" << Joined(foreign);

    const std::string core = p.CoreLog();
    EXPECT_NE(core.find(std::string("ProdDesc = (Corvalin Phone\\r\\n") + kForgedCoreLine + ") "), std::string::npos)
        << core;
    foreign = ForeignLines(core, LogFile::Core, kForgedCoreLine);
    EXPECT_TRUE(foreign.empty()) << "lines of the core log that are no entry of the library's:" << Joined(foreign);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

}  // namespace
