// What a phone says, in the logs of the real Halvane.exe: an AT phone on the real-COM-port bench whose
// IMEI answer holds CR LF, a NUL and a line shaped like one of the program's own, whose version holds
// line breaks, whose product string holds a line shaped like one of the library's, and whose USB serial
// number, which the device's name carries, holds an escape sequence and the byte 0xFF. Each answer stays
// inside its entry, shown escaped (all of it, past the NUL), the device's name is shown escaped in both
// logs at its arrival and its removal, and no line of either log begins with what the phone said; what
// the program does with the values and the name is unchanged.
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
// The serial number: an escape sequence (it would clear a terminal showing the log) and the byte 0xFF, a
// character of the code page, which stays as it is. The device's name (lower case) as both logs show it,
// up to its class.
const char* const kSerial = "TA3\x1b[2J\xff";
const char* const kShownLink = "\\\\\\\\?\\\\usb#vid_3c1e&pid_4a25#ta3\\x1B[2j\xff#{";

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
    p.WriteScenario(BenchPhone(com, "4a25", false, kModemInterface,
                               HexText(std::string("Corvalin Phone\r\n") + kForgedCoreLine), HexText(kSerial)) +
                    UnplugAtGate(p.File("gone.txt")));
    ASSERT_TRUE(p.Start(Environment(p)));
    const std::string line = WaitForOpened(p);
    ASSERT_FALSE(line.empty()) << p.Log();
    // The values as the program reads them from the answers, sent as they are.
    EXPECT_EQ(QueryValue(line, "a4"), EscapeUrl(ScrambleText("490154203237518")).str()) << line;
    EXPECT_EQ(QueryValue(line, "a5"), EscapeUrl(kVersion).str()) << line;
    // The phone goes, so that its removal is logged too.
    ASSERT_TRUE(testsupport::WriteFileText(p.File("gone.txt"), "go"));
    ASSERT_TRUE(p.WaitForLog("Remove device[id = 0], hide icon, clean data", kWait)) << p.Log();

    const std::string log = p.Log();
    EXPECT_NE(log.find(std::string("IMEI(AT) is: [\\r\\n490154203237518\\r\\n") + kForgedEntry +
                       "\\0hidden\\r\\n\\r\\nOK\\r\\n]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SW Version: R1.0\\r\\nR2.0\\rR3.0\\nR4.0\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("symbolic link is ") + kShownLink), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    // The phone was read and given back by its name and serial number as read.
    EXPECT_NE(log.find("Release device[id = 0] interface[name = Corvalin Communication Interface]"), std::string::npos)
        << log;
    std::vector<std::string> foreign = ForeignLines(log, LogFile::Program, kForgedEntry);
    EXPECT_TRUE(foreign.empty()) << "lines of HalvaneLog.txt that are no entry of the program's:" << Joined(foreign);

    const std::string core = p.CoreLog();
    EXPECT_NE(core.find(std::string("ProdDesc = (Corvalin Phone\\r\\n") + kForgedCoreLine + ") "), std::string::npos)
        << core;
    for (const char* shown : {"CQTKSession::HandleDeviceNotification - ", "DeviceRemoval - Removed "})
        EXPECT_NE(core.find(shown + std::string(kShownLink)), std::string::npos) << shown << "\n" << core;
    EXPECT_EQ(core.find('\x1b'), std::string::npos) << core;
    foreign = ForeignLines(core, LogFile::Core, kForgedCoreLine);
    EXPECT_TRUE(foreign.empty()) << "lines of the core log that are no entry of the library's:" << Joined(foreign);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

}  // namespace
