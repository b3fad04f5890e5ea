// The phone classes over the library with simulated phones on the real-COM-port bench: AT phones
// (one that speaks the accessory protocol, one that does not, one that expects another
// identification) and Qualcomm phones answering NV item reads over DIAG. tests/phone/CMakeLists.txt
// gives each bench port its phone's answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tray/RoutingTable.h"
#include "tray/phone/Phone.h"
#include "tray/phone/PhoneAndroidQC.h"
#include "tray/phone/PhoneDataCollection.h"

namespace {

// Returning an empty string for an unset variable lets the suite's set-up stop with its hint on
// how to run the tests.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One row drives the scenario text, the environment check and the id lookup. The name is both the
// scenario's device name and the key in s_ids; the pid is hexadecimal text without a prefix.
struct BenchPhone {
    const char* name;
    const char* pid;
    const char* portVariable;
    bool qc;  // a QC interface (DIAG) rather than a modem
};
// The position in the table decides the controller port, from ehci0:1 for "accessory" to ehci0:6
// for "bare". The controller has 8 ports, so more than two further rows need a larger number
// there.
const BenchPhone kPhones[] = {
    {"accessory", "4a10", "HALVANE_TEST_ACC_COM", false},   {"plain", "4a11", "HALVANE_TEST_PLAIN_COM", false},
    {"wrongid", "4a12", "HALVANE_TEST_WRONGID_COM", false}, {"umts", "4a13", "HALVANE_TEST_QC_UMTS_COM", true},
    {"cdma", "4a14", "HALVANE_TEST_QC_CDMA_COM", true},     {"bare", "4a15", "HALVANE_TEST_QC_BARE_COM", true},
};

std::string TreeText()
{
    std::string tree = "[controller ehci0]\nports = 8\n";
    // Collected apart, because the loop is still writing device sections to the tree; the events
    // then follow as one section at the end.
    std::string events = "[events]\n";
    int port = 1;
    for (const BenchPhone& p : kPhones) {
        tree += std::string("[device ") + p.name + "]\nvid = 3c1e\npid = " + p.pid + "\nserial = SN" + p.pid +
                "\nproduct = Corvalin Phone\n[interface " + p.name + ".0]\n";
        tree += p.qc ? "class = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\nendpoints = 81:bulk:512, "
                       "01:bulk:512\nservice = cvlqc\nclasses = comport\n"
                     : "class = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication Interface\n"
                       "endpoints = 82:int:16:8\nservice = cvlmdm\nclasses = modem\n";
        tree += "com = " + Env(p.portVariable) + "\n";
        events += "0 = plug " + std::string(p.name) + " ehci0:" + std::to_string(port++) + "\n";
    }
    return tree + events;
}

class PhoneBench : public ::testing::Test {
protected:
    // The library is started once and shared by the tests of this suite, so a test must leave the
    // phones plugged in and the ids valid for the next one.
    static void SetUpTestSuite()
    {
        for (const BenchPhone& p : kPhones)
            ASSERT_FALSE(Env(p.portVariable).empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        s_dir = new testsupport::ScratchDir("phonebench");
        ASSERT_TRUE(
            testsupport::WriteFileText(s_dir->File("QTK.ini"),
                                       "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                                       "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
                                       "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n"
                                       "[DIAG_CMD]\r\nMaxReplyWait=1000\r\n"));
        s_api = new platform::device::sim::SimDeviceApi();
        std::string error;
        ASSERT_TRUE(s_api->LoadScenarioText(TreeText(), &error)) << error;
        // The simulated tree has to be installed before the library starts, so that the library
        // finds these phones and not the machine's own devices.
        platform::device::SetApi(s_api);
        s_window = new testsupport::RecordingWindow();
        ASSERT_EQ(apitest::StartLibrary(s_window->Handle(), s_dir->Path()), QTK_OK);
        // A phone may be announced by either message, so the two counts are added and compared
        // with the 6 rows of the table.
        ASSERT_TRUE(testsupport::PumpUntil(
            [] {
                return s_window->Received(WM_QTK_MDMDEVICE_ARRIVAL).size() +
                           s_window->Received(WM_QTK_DEVICE_ARRIVAL).size() >=
                       std::size(kPhones);
            },
            testsupport::kEventBoundMs))
            << CoreLog();
        for (UINT message : {WM_QTK_MDMDEVICE_ARRIVAL, WM_QTK_DEVICE_ARRIVAL}) {
            for (const auto& m : s_window->Received(message)) {
                const QTKDeviceId id = static_cast<QTKDeviceId>(m.wParam);
                std::uint16_t pid = 0;
                ASSERT_EQ(QTKGetUSBProductID(id, &pid), QTK_OK);
                // The library gives the product id as a number, so the table's text is parsed as
                // base 16: "4a10" becomes 18960.
                for (const BenchPhone& p : kPhones)
                    if (std::strtoul(p.pid, nullptr, 16) == pid) s_ids[p.name] = id;
            }
        }
        // The map is keyed by phone name, so a size of 6 means that each phone was matched; a
        // repeated arrival would not raise it.
        ASSERT_EQ(s_ids.size(), std::size(kPhones));
    }
    static void TearDownTestSuite()
    {
        // The library stops first because it still uses the tree and the window. The global
        // pointer is then cleared before the tree is deleted, and the settings path before its
        // folder is.
        QTKUninitialize();
        platform::device::SetApi(nullptr);
        delete s_window;
        delete s_api;
        CQTKSettings::SetIniFilePath(CString());
        delete s_dir;
    }
    void SetUp() override
    {
        // Zero waits keep the tests quick, while the default identification is kept, as the
        // handshake needs it. The settings are global, so TearDown puts the defaults back.
        PhoneAccessSettings quick;
        quick.writeWaitMs = 0;
        quick.readWaitMs = 0;
        quick.handshakeWaitMs = 0;
        SetPhoneAccessSettings(quick);
        // The application log is new for each test, so AppLog can be searched whole, while the
        // core log is shared by the suite and needs a mark.
        m_logDir = std::make_unique<testsupport::ScratchDir>("phonelog");
        m_log = std::make_unique<CAppLog>(m_logDir->Path());
        m_log->SetLevel(2);
    }
    void TearDown() override { SetPhoneAccessSettings(PhoneAccessSettings()); }

    static std::string CoreLog() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // How many times the library logged this line since the mark.
    static size_t LinesSince(size_t mark, const char* line) { return Count(CoreLog().substr(mark), line); }
    std::string AppLog() const { return testsupport::ReadFileText(m_log->GetPath()); }

    static inline testsupport::ScratchDir* s_dir = nullptr;
    static inline platform::device::sim::SimDeviceApi* s_api = nullptr;
    static inline testsupport::RecordingWindow* s_window = nullptr;
    static inline std::map<std::string, QTKDeviceId> s_ids;
    std::unique_ptr<testsupport::ScratchDir> m_logDir;
    std::unique_ptr<CAppLog> m_log;
};

struct Identity {
    CString imei, version, model, flex, carrier, number;
};

Identity Read(CPhone& phone)
{
    // A braced list is evaluated from left to right, so the phone is asked in this order; it has
    // to match the order of Identity's fields, which all have the same type.
    return {phone.GetIMEI(), phone.GetSWVersion(), phone.GetPhoneModel(),
            phone.GetFlex(), phone.GetCarrier(),   phone.GetPhoneNumber()};
}

TEST_F(PhoneBench, AccessoryPhoneIsReadOnceItsHandshakeIsDone)
{
    // This phone answers nothing but the modem probe until the handshake with its identification is done.
    CPhone phone(s_ids["accessory"], MODE_AT, m_log.get());
    // Nothing has been asked of the phone yet, so the handshake is the constructor's work.
    EXPECT_TRUE(phone.IsHandshakeDone());
    const Identity id = Read(phone);
    EXPECT_EQ(id.imei, "490154203237518");
    EXPECT_EQ(id.version, "R2.0.1_ACC");
    EXPECT_EQ(id.model, "ACC1");
    EXPECT_EQ(id.flex, "FLEX_ACC_VZW");
    EXPECT_EQ(id.carrier, "vzw");
    EXPECT_EQ(id.number, "5550001111");
    EXPECT_EQ(phone.GetPID(), "4a10");
    EXPECT_EQ(phone.GetVID(), "3c1e");
    EXPECT_EQ(phone.GetProductString(), "Corvalin Phone");
    EXPECT_NE(AppLog().find("AT+MODE=2 succeed "), std::string::npos);
}

TEST_F(PhoneBench, PhoneWithoutTheAccessoryProtocolIsReadToo)
{
    CPhone phone(s_ids["plain"], MODE_AT, m_log.get());
    const Identity id = Read(phone);
    EXPECT_EQ(id.imei, "351234567890123");
    EXPECT_EQ(id.version, "SIM_R1.0.0");
    EXPECT_EQ(id.model, "SIMPHONE");
    EXPECT_EQ(id.flex, "SIM_FLEX_01");
    EXPECT_EQ(id.carrier, "sim");
    EXPECT_EQ(id.number, "5551234567");
    // A test-command read of an AT phone has nothing to read: no test-command interface.
    CPhone tc(s_ids["plain"], MODE_TC, m_log.get());
    EXPECT_EQ(tc.GetSWVersion(), "ERROR");
    EXPECT_NE(AppLog().find("Generic failure when sending command."), std::string::npos);
}

TEST_F(PhoneBench, HandshakeRefusedByThePhoneLeavesEveryReadFailed)
{
    CPhone phone(s_ids["wrongid"], MODE_AT, m_log.get());
    EXPECT_NE(AppLog().find("AT+MODE=2 failed "), std::string::npos);
    // The two getters report failure differently: "ERROR" for the IMEI and "N/A" for the flex
    // version.
    EXPECT_EQ(phone.GetIMEI(), "ERROR");
    EXPECT_EQ(phone.GetFlex(), "N/A");
}

TEST_F(PhoneBench, ExchangesStopAtTheRemovalAndCommandsNeedTheirCarriageReturn)
{
    CPhone phone(s_ids["plain"], MODE_AT, m_log.get());
    // The library logs this line for each successful write, so counting it counts the tries that
    // reached the port.
    const char* write = "CQTKUSBMDMSession::WriteData - OK";
    CString reply;
    size_t mark = CoreLog().size();
    phone.SendCommand(reply, "AT+NOPE\r");  // answered ERROR: every try is made
    EXPECT_EQ(LinesSince(mark, write), 3u);
    EXPECT_NE(reply.Find("ERROR"), -1);

    mark = CoreLog().size();
    // Without the carriage return the command is turned down before anything is written, hence no
    // write lines, and the reply of the previous command is replaced by "ERROR".
    phone.SendCommand(reply, "AT+CGSN");
    EXPECT_EQ(reply, "ERROR");
    EXPECT_EQ(LinesSince(mark, write), 0u);

    // The removal notice queued on this thread ends the tries after the first.
    mark = CoreLog().size();
    // The message is queued before the command starts, yet one write is still expected: the
    // removal stops the repeats, not the first try.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), AP_DEVICE_REMOVAL, 0, 0));
    phone.SendCommand(reply, "AT+NOPE\r");
    EXPECT_EQ(LinesSince(mark, write), 1u);
    EXPECT_EQ(phone.GetState(), PHONE_STATE_REMOVED);

    // So does the arrival's removal mark, which no message pump can swallow.
    auto presence = std::make_shared<CPhonePresence>();
    CPhone marked(s_ids["plain"], MODE_AT, m_log.get(), presence);
    // Marked after construction, so the phone object is set up normally and only the command that
    // follows meets the removal. A second object is used because the first is already in the
    // removed state.
    presence->MarkRemoved();
    mark = CoreLog().size();
    marked.SendCommand(reply, "AT+NOPE\r");
    EXPECT_EQ(LinesSince(mark, write), 1u);
    EXPECT_NE(AppLog().find("Detect phone is disconnected already."), std::string::npos);
}

TEST_F(PhoneBench, CollectionReadsInItsOrderWhileThePhoneStaysCurrent)
{
    CPhone phone(s_ids["plain"], MODE_AT, m_log.get());
    CStringArray info;
    int checks = 0;
    // The callback keeps answering true and serves as a counter. The 8 calls match the 8 non-empty
    // entries of the expected list below, one check for each value read.
    ASSERT_TRUE(ReadPhoneInfo(phone, info, m_log.get(), [&] { return ++checks > 0; }));
    EXPECT_EQ(checks, 8);
    const char* expected[PHONEINFO_COUNT] = {"351234567890123", "SIM_R1.0.0", "",           "4a11", "3c1e", "", "sim",
                                             "5551234567",      "SIMPHONE",   "SIM_FLEX_01"};
    for (int i = 0; i < PHONEINFO_COUNT; ++i) EXPECT_EQ(info[i], expected[i]) << i;

    // Gone after the product id: the rest is not read, and the step says where it stopped.
    CStringArray cut;
    checks = 0;
    // True for calls 1 to 3, which cover the IMEI, the version and the product id; the fourth,
    // before the vendor id, gives false and ends the collection.
    EXPECT_FALSE(ReadPhoneInfo(phone, cut, m_log.get(), [&] { return ++checks <= 3; }));
    EXPECT_EQ(cut[PHONEINFO_PID], "4a11");
    // The array has its full size even after an early stop, so the unread entries can be indexed
    // and are empty.
    EXPECT_EQ(cut[PHONEINFO_VID], "");
    EXPECT_NE(AppLog().find("Current Device is removed and so exit phone data collection thread when getting VID"),
              std::string::npos);
}

TEST_F(PhoneBench, QualcommSerialNumberFollowsTheTechnology)
{
    struct Case {
        const char* phone;
        const char* serial;
        const char* technology;
    };
    const Case cases[] = {
        {"umts", "490154203237518", "wcdma/umts"},  // the IMEI, whatever the case of the text
        {"cdma", "A1000012345678", "CDMA2000"},     // the MEID, last data byte first
        {"bare", "8F123456", "N/A"},                // no technology item: the ESN
    };
    for (const Case& c : cases) {
        CPhoneAndroidQC qc(s_ids[c.phone], MODE_QC, m_log.get());
        EXPECT_EQ(qc.GetSerialNumber(), c.serial) << c.phone;
        // For a Qualcomm phone GetIMEI gives the chosen serial number, even where that is a MEID
        // or an ESN.
        EXPECT_EQ(qc.GetIMEI(), c.serial) << c.phone;
        EXPECT_EQ(qc.GetTechnology(), c.technology) << c.phone;
    }
    CPhoneAndroidQC umts(s_ids["umts"], MODE_QC, m_log.get());
    EXPECT_EQ(umts.GetMEID(), "N/A");  // its status says the item is not active
    EXPECT_EQ(umts.GetESN(), "8F123456");
    // The flex version is read once and kept, until the cache is cleared.
    const char* command = "QTKSendCommand (<-)";
    // The mark is taken after construction, so commands the constructor may send are not counted.
    // The two reads that follow together cost one command.
    size_t mark = CoreLog().size();
    EXPECT_EQ(umts.GetFlex(), "QC_FLEX_1.0");
    EXPECT_EQ(umts.GetFlex(), "QC_FLEX_1.0");
    EXPECT_EQ(LinesSince(mark, command), 1u);
    umts.ClearCache();
    mark = CoreLog().size();
    EXPECT_EQ(umts.GetFlex(), "QC_FLEX_1.0");
    EXPECT_EQ(LinesSince(mark, command), 1u);
    // A missing item is asked for again each time.
    CPhoneAndroidQC bare(s_ids["bare"], MODE_QC, m_log.get());
    mark = CoreLog().size();
    bare.GetTechnology();
    bare.GetTechnology();
    // Two calls, two commands: unlike the flex version, a failed read is not kept as an answer.
    EXPECT_EQ(LinesSince(mark, command), 2u);
    // A plain phone object reads nothing of a Qualcomm phone.
    CPhone plain(s_ids["umts"], MODE_QC, m_log.get());
    EXPECT_EQ(plain.GetIMEI(), "");
    EXPECT_EQ(plain.GetFlex(), "N/A");
}

}  // namespace
