// Android phones registered by the update manager, with the real Halvane.exe: a phone of the routing
// table's Android and registration lists is plugged in, its state machine reads it (a composite phone
// over its test-command and its Qualcomm interface, on two threads; any other over its test-command
// interface), and the update manager writes its record to the device list file; plugged again, the
// record is updated. Phones it must not register, and phones that go during the reads, leave no record.
// A composite phone that shows only one of its interfaces is given back at that interface's launch.
#include "tests/trayapp/TrayProgram.h"
#include "update/DeviceListFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace trayapp;

constexpr DWORD kWait = 30000;
// Plugged once the program is up (its start-up takes about three seconds here).
constexpr int kPlugMs = 5000;

const char* const kCompositePid = "2d66";  // listed under TORNEL_COMPOSITE by the tests' routing table
const char* const kPhonePid = "4a30";
const char* const kProduct = "Corvalin Android Phone";
const char* const kImei = "490154203237518";  // nv.550 of the bench port, element 4 of the test commands

const char* const kRegistered = "End of registering new device thread";
const char* const kStateMachineEnd = "Finished State machine, checking whether we detect a valid device for KZUM";

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Hex(const std::string& text)
{
    std::string out;
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

// The application processor's "VERSION" answers: a status byte and the text for the software version
// (data ffff) and the flex version (000d), two bytes for the boot loader (1200). slowFlex: the flex
// version's answer comes only after a minute.
std::string ApVersions(bool slowFlex = false)
{
    return "set.tc = r9v\nset.tc.39.ffff = 00" + Hex("AP_R2.3.4") +
           "\nset.tc.39.000d = " + (slowFlex ? "late:60000:00" : "00") + Hex("AP_FLEX_7") + "\nset.tc.39.1200 = 0a1b\n";
}

std::string TestCommandInterface(const std::string& device, int number, const std::string& answers)
{
    return "[interface " + device + "." + std::to_string(number) +
           "]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
           "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n" +
           answers;
}

std::string DeviceHeader(const std::string& device, const char* pid, const std::string& product)
{
    return "[device " + device + "]\nvid = 3c1e\npid = " + pid + "\nserial = " + device + "\nproduct = " + product +
           "\nconfiguration = Corvalin Config\n";
}

// A composite phone: the test-command interface and the Qualcomm interface on the bench's port.
std::string CompositePhone(const std::string& device, const std::string& product = kProduct, bool slowFlex = false)
{
    return DeviceHeader(device, kCompositePid, product) + TestCommandInterface(device, 0, ApVersions(slowFlex)) +
           "[interface " + device +
           ".1]\nclass = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\n"
           "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlqc\nclasses = comport\ncom = " +
           Env("HALVANE_TEST_QC_COM") + "\n";
}

// A composite phone whose Qualcomm function has no driver: only its test-command interface comes.
std::string CompositePhoneWithoutDiagDriver(const std::string& device)
{
    return DeviceHeader(device, kCompositePid, kProduct) + TestCommandInterface(device, 0, ApVersions()) +
           "[interface " + device +
           ".1]\nclass = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\n"
           "endpoints = 81:bulk:512, 01:bulk:512\n";
}

// An Android phone with its test-command interface only: the IMEI (element 4, stored with another
// check digit than its own), the flex version with its PRI (383) and the versions by "VERSION". slowSw:
// the software version's answer comes only after a minute; software: another text for it.
std::string TestCommandPhone(const std::string& device, bool slowSw = false, const std::string& software = "")
{
    std::string answers = ApVersions() +
                          "set.tc.element.4 = 084a09512430325731\nset.tc.element.383 = " + Hex("CV470_vzw_PRI_R01.02") +
                          "\n";
    if (slowSw) answers += "set.tc.39.ffff = late:60000:00" + Hex("AP_R2.3.4") + "\n";
    if (!software.empty()) answers += "set.tc.39.ffff = 00" + Hex(software) + "\n";
    return DeviceHeader(device, kPhonePid, kProduct) + TestCommandInterface(device, 0, answers);
}

std::string Controller()
{
    return "[controller ehci0]\nports = 4\n";
}

// The record a phone of these tests gets, as the device list file holds it.
RegisteredDevice Expected(bool composite)
{
    RegisteredDevice r;
    r.serial_num = kImei;
    r.model_name = kProduct;
    r.nick_name = std::string(kProduct) + "-" + kImei;
    r.AP_Version = "AP_R2.3.4";
    r.AP_Flex = "AP_FLEX_7";
    r.Bootloader = "0a1b";
    if (composite) {
        r.BP_Flex = "QC_FLEX_1.0";  // nv.10021 of the bench port
    } else {
        r.serial_type = "IMEI";
        r.BP_Flex = "CV470_vzw_PRI_R01.02";
        r.BP_Software = "AP_R2.3.4";
        r.PRI = "pri_r01.02";
    }
    r.Warranty_status = "IN WARRANTY";
    r.Update_status = "0";
    return r;
}

void ExpectRecord(const RegisteredDevice& expected, const RegisteredDevice& got)
{
    const char* const names[] = {"serial_num",  "nick_name",  "serial_type", "model_name",       "BP_Flex",
                                 "BP_Software", "AP_Version", "AP_Setup",    "AP_Securitysetup", "AP_Resource",
                                 "AP_Logo",     "AP_Rofs",    "AP_Rofs2",    "AP_Flex",          "Bootloader",
                                 "Langpack",    "Kjava",      "PRI",         "Warranty_status",  "Update_status"};
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i)
        EXPECT_EQ(got.Text(i).str(), expected.Text(i).str()) << names[i];
    EXPECT_EQ(got.reg_date.GetLength(), 8) << got.reg_date.str();
    EXPECT_EQ(got.lastpasscheck_date.str(), "");
    EXPECT_EQ(got.nextremind_date.str(), "");
}

// Each text after the one before it in the log.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        const size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after position " << at << " of\n" << log;
        at = found + text.size();
    }
}

class TrayAndroid : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Env("HALVANE_TEST_QC_COM").empty()) << "run through CTest"; }

    // The state machine on; both phones in the Android list; the registration list names their
    // product (in other case: the test is without regard to case) unless given.
    static void Prepare(TrayProgram& p, const std::string& options = "",
                        const std::string& registration = "<device pdesc=\"ANDROID Phone\"/>",
                        const std::string& sections = "")
    {
        p.WriteIni("LaunchFlag=0\r\n" + options, sections);
        p.WriteTable(RoutingTable("<ENABLE_STATEMACHINE>1</ENABLE_STATEMACHINE>",
                                  std::string("<ANDROID><device pid=\"0x") + kCompositePid +
                                      "\" pdesc=\"Android\"/><device pid=\"0x" + kPhonePid +
                                      "\" pdesc=\"Android\"/></ANDROID><KZUM>" + registration + "</KZUM>"));
    }
    // The scenario: the devices, then the events; each "wait" gate is the file of its name.
    static void Scenario(TrayProgram& p, const std::string& devices, const std::vector<std::string>& events)
    {
        std::string text = Controller() + devices + "[events]\n";
        int at = kPlugMs;
        for (const std::string& event : events) {
            const std::string line =
                event.rfind("wait ", 0) == 0 ? "wait " + p.File(event.substr(5).c_str()).str() : event;
            text += std::to_string(at++) + " = " + line + "\n";
        }
        p.WriteScenario(text);
    }
    static void Open(const TrayProgram& p, const char* gate) { testsupport::WriteFileText(p.File(gate), "go"); }
    static bool WaitForCount(const TrayProgram& p, const std::string& text, int count)
    {
        return testsupport::PumpUntil([&] { return Count(p.Log(), text) >= count; }, kWait + kPlugMs);
    }
    static CArray<RegisteredDevice> Records(const TrayProgram& p)
    {
        CArray<RegisteredDevice> records;
        CDeviceListFile(TRUE, p.Folder()).ReadAllRecords(records);
        return records;
    }
};

TEST_F(TrayAndroid, CompositePhoneIsRegisteredAndUpdatedWhenPluggedAgain)
{
    TrayProgram p;
    Prepare(p);
    Scenario(p, CompositePhone("phone1"),
             {"plug phone1 ehci0:1", "wait again.txt", "unplug phone1", "plug phone1 ehci0:1"});
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(WaitForCount(p, kRegistered, 1)) << p.Log();

    CArray<RegisteredDevice> records = Records(p);
    ASSERT_EQ(records.GetSize(), 1) << p.Log();
    ExpectRecord(Expected(true), records[0]);
    if (HasFailure()) ADD_FAILURE() << p.CoreLog();
    const std::string log = p.Log();
    const std::string nick = std::string(kProduct) + "-" + kImei;
    // Each interface's reads on its own thread, then the state machine's end and the registration.
    ExpectInOrder(log, {"[KZUM] Detect an android device. Checking Android device",
                        "[KZUM] Find device(corvalin android phone) in Routing table(android phone)",
                        " Collecting phone information", "[KZUM]   ---AP SW version(AP_R2.3.4)",
                        "[KZUM]   ---AP Flex version(AP_FLEX_7)", "[KZUM]   ---Bootloader version(0a1b)"});
    ExpectInOrder(log, {" Collecting phone information", "[KZUM]   ---PhoneId(490154203237518)",
                        "[KZUM]   ---Model Name(Corvalin Android Phone)", "[KZUM]   ---BP flex version(QC_FLEX_1.0)"});
    ExpectInOrder(
        log,
        {"[KZUM]   ---Bootloader version(0a1b)", " Both information were collected and ready to launch KZUM ",
         " Both information were collected and ready to launch KZUM ", kStateMachineEnd,
         "User pluged a valid device for KZUM. Starting to Update or register the android device",
         "Device(" + nick + ")has NOT been registered yet,try to register the device", "Register device successfully",
         "Register the device successfully", "Checking whether .NET is installed", kRegistered});
    ExpectInOrder(log, {"[KZUM]   ---BP flex version(QC_FLEX_1.0)", " Both information were collected"});
    EXPECT_EQ(Count(log, kStateMachineEnd), 1) << log;
    EXPECT_EQ(p.Option("KzumDeviceRegistered"), "1");

    // An older version in the file: the next plug puts the phone's own back and keeps the rest.
    RegisteredDevice older = records[0];
    older.AP_Version = "AP_R1.0.0";
    older.reg_date = "20200102";
    ASSERT_TRUE(CDeviceListFile(TRUE, p.Folder()).UpdateRecord(kImei, older));
    Open(p, "again.txt");
    ASSERT_TRUE(WaitForCount(p, kRegistered, 2)) << p.Log();
    EXPECT_NE(p.Log().find("Device(" + nick + ") has been registered,Only need to update the device information"),
              std::string::npos)
        << p.Log();
    EXPECT_NE(p.Log().find("Update device information successfully"), std::string::npos);
    records = Records(p);
    ASSERT_EQ(records.GetSize(), 1);
    RegisteredDevice updated = Expected(true);
    updated.reg_date = "20200102";
    ExpectRecord(updated, records[0]);
    EXPECT_EQ(records[0].reg_date.str(), "20200102");
    EXPECT_EQ(Count(p.Log(), "Register the device successfully"), 1);
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

TEST_F(TrayAndroid, WhatTheStateMachineRegisters)
{
    const struct {
        const char* name;
        std::string devices;
        std::string options;
        std::string registration;
        bool registered;
        const char* line;  // logged by the reads
    } cases[] = {
        {"a phone of the list that is not composite", TestCommandPhone("phone1"), "",
         "<device pdesc=\"ANDROID Phone\"/>", true, "[KZUM] Gathering android device information successfully"},
        {"an empty description, part of every product string", TestCommandPhone("phone1"), "",
         "<device pdesc=\"Tablet\"/><device pdesc=\"\"/>", true,
         "[KZUM] Gathering android device information successfully"},
        {"a product the registration list does not name", CompositePhone("phone1", "Corvalin Android Tablet"), "",
         "<device pdesc=\"ANDROID Phone\"/>", false, "Not supported valid KZUM device"},
        {"reminders off", CompositePhone("phone1"), "KzumRemindFlag=0\r\n", "<device pdesc=\"ANDROID Phone\"/>", false,
         "Not supported valid KZUM device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p, c.options, c.registration);
        Scenario(p, c.devices, {"plug phone1 ehci0:1"});
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(WaitForCount(p, kStateMachineEnd, 1)) << p.Log();
        if (c.registered) {
            ASSERT_TRUE(WaitForCount(p, kRegistered, 1)) << p.Log();
            CArray<RegisteredDevice> records = Records(p);
            ASSERT_EQ(records.GetSize(), 1) << p.Log();
            ExpectRecord(Expected(false), records[0]);
            ExpectInOrder(p.Log(),
                          {"[KZUM] Gathering device information", "[KZUM]   ---PhoneId(490154203237518)",
                           "[KZUM]   ---BP flex version(CV470_vzw_PRI_R01.02)",
                           "[KZUM]   ---Model Name(Corvalin Android Phone)", "[KZUM]   ---BP SW version(AP_R2.3.4)",
                           "[KZUM]   ---PRI(pri_r01.02)", "[KZUM]   ---Bootloader version(0a1b)",
                           "[KZUM]   ---AP SW version(AP_R2.3.4)", "[KZUM]   ---AP Flex version(AP_FLEX_7)", c.line,
                           kStateMachineEnd, "Register the device successfully", kRegistered});
        } else {
            EXPECT_NE(p.Log().find(c.line), std::string::npos) << p.Log();
            EXPECT_EQ(p.Log().find("User pluged a valid device"), std::string::npos) << p.Log();
            EXPECT_EQ(Records(p).GetSize(), 0);
        }
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// A composite phone whose other interface never launches: its Qualcomm function has no driver, or its
// command protocol leaves DIAG out (that interface's arrival gives it back at once). The test-command
// interface's launch reads its part and gives the phone back; the state machine waits for the other part.
TEST_F(TrayAndroid, CompositePhoneThatShowsOneInterfaceIsGivenBackAtThatLaunch)
{
    const struct {
        const char* name;
        std::string devices;
        const char* sections;
        bool qcArrives;
    } cases[] = {
        {"the Qualcomm function has no driver", CompositePhoneWithoutDiagDriver("phone1"), "", false},
        {"the command protocol leaves DIAG out", CompositePhone("phone1"), "[Cmd_Protocol]\r\npid_2d66=TC\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p, "", "<device pdesc=\"ANDROID Phone\"/>", c.sections);
        Scenario(p, c.devices, {"plug phone1 ehci0:1"});
        ASSERT_TRUE(p.Start());
        const std::string released = "Release device[id = 0] interface[name = Corvalin Test Command]";
        ASSERT_TRUE(p.WaitForLog(released, kWait + kPlugMs)) << p.Log();
        const std::string qcRefused = "Release device[id = 0, InfId = 21, name = QC Interface]";
        if (c.qcArrives) {
            ASSERT_TRUE(p.WaitForLog(qcRefused, kWait)) << p.Log();
        }
        const std::string log = p.Log();
        ExpectInOrder(log, {"[KZUM]   ---Bootloader version(0a1b)", released});
        EXPECT_EQ(Count(log, released), 1) << log;
        EXPECT_EQ(log.find("interface[name = QC Interface]"), std::string::npos) << log;
        if (!c.qcArrives) {
            EXPECT_EQ(log.find(qcRefused), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(kStateMachineEnd), std::string::npos) << log;
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// The phone goes while a read waits for its answer: the next read's check ends the reads with its line,
// nothing is registered and no data are left ready, so the phone plugged again is registered whole (of a
// composite phone, what its other interface read goes with it).
TEST_F(TrayAndroid, RemovalDuringTheReadsRegistersNothing)
{
    const struct {
        const char* name;
        std::string slow;  // the phone whose one answer waits
        std::string again;
        const char* readsUnderway;
        const char* removedLine;
        bool composite;
    } cases[] = {
        {"a phone that is not composite, during its software version", TestCommandPhone("phone1", true),
         TestCommandPhone("phone2"), "[KZUM]   ---Model Name(",
         "Current Device is removed and so exit phone data collection thread when getting pPhone Model", false},
        {"a composite phone, during its AP flex version", CompositePhone("phone1", kProduct, true),
         CompositePhone("phone2"), "[KZUM]   ---AP SW version(",
         "Current Device is removed and so exit phone data collection thread when getting Phone Model", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayProgram p;
        Prepare(p);
        Scenario(p, c.slow + c.again,
                 {"plug phone1 ehci0:1", "wait gone.txt", "unplug phone1", "wait again.txt", "plug phone2 ehci0:1"});
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.WaitForLog(c.readsUnderway, kWait + kPlugMs)) << p.Log();
        Open(p, "gone.txt");
        ASSERT_TRUE(p.WaitForLog(c.removedLine, kWait)) << p.Log();
        ASSERT_TRUE(p.WaitForLog("], hide icon, clean data", kWait)) << p.Log();
        EXPECT_EQ(p.Log().find("User pluged a valid device"), std::string::npos) << p.Log();
        EXPECT_EQ(Records(p).GetSize(), 0);

        Open(p, "again.txt");
        ASSERT_TRUE(WaitForCount(p, kRegistered, 1)) << p.Log();
        CArray<RegisteredDevice> records = Records(p);
        ASSERT_EQ(records.GetSize(), 1) << p.Log();
        ExpectRecord(Expected(c.composite), records[0]);
        EXPECT_EQ(Count(p.Log(), "User pluged a valid device"), 1) << p.Log();
        EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    }
}

// A phone whose software version holds CR LF, an entry of the program's log as a phone may forge it (the
// update manager's own line) and a NUL: the version as read (up to the NUL) is shown escaped inside the
// entries of the reads, no line of the log begins with it, and the phone is registered.
TEST_F(TrayAndroid, AnswersWithLineBreaksStayInsideTheirLogEntries)
{
    const std::string forged = "2024-01-01 00:00:00 [0x00000001] [KZUM] Register device successfully";
    const std::string version = "AP_R2.3.4\r\n" + forged;
    TrayProgram p;
    Prepare(p);
    Scenario(p, TestCommandPhone("phone1", false, version + std::string("\0hidden", 7)), {"plug phone1 ehci0:1"});
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(WaitForCount(p, kRegistered, 1)) << p.Log();
    const std::string log = p.Log();
    const std::string shown = "AP_R2.3.4\\r\\n" + forged;
    ExpectInOrder(log, {"[KZUM]   ---BP SW version(" + shown + ")", "[KZUM]   ---AP SW version(" + shown + ")",
                        kStateMachineEnd, "Register device successfully"});
    std::string foreign;
    for (const std::string& line : ForeignLines(log, LogFile::Program, forged)) foreign += "\n  " + line;
    EXPECT_TRUE(foreign.empty()) << "lines of HalvaneLog.txt that are no entry of the program's:" << foreign;
    EXPECT_EQ(Records(p).GetSize(), 1) << log;
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
}

}  // namespace
