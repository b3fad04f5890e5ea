// The public entry points as a table: 123 and both log lines before initialisation, the data
// family silent, the reserved slots fixed and silent, and the forwarded results afterwards.
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKApiReserved.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Calls the library through lambdas whose arguments are already bound, so one loop can compare the
// result and search the log using the entry's name. The fixture points the settings at a scratch
// folder, creates the logger and writes a marker, and the tests read only the log text from that
// marker on. Three tests need the library to be uninitialised. The last one starts it, reuses some
// table entries by index and stops it again, because the fixture does not. The lambdas share the
// file-level buffers, so what one call writes there is visible to the next.
struct Entry {
    const char* name;
    std::function<QTKResultCode()> call;
};

// Targets for the pointer arguments of the tables. The tests check result codes and log text, not
// what the calls leave here.
BYTE g_buffer[64];
int g_length = 0;
DWORD g_dlength = 0;
CString g_text;
int g_protocol = 0;
CArray<QTKDeviceId> g_ids;
QTKDeviceId g_id = 1;
std::uint32_t g_info[2];
std::uint32_t g_count = 0;
QTKHandle g_handle = 0;
QTKHandle g_handles[4];
CString g_names[4];
QTKInterfaceMapping g_mapping{QTK_INTF_TEST_COMMAND, CString()};
QTKUSBDeviceDescriptor g_descriptor;
std::uint16_t g_pid = 0;

// The names must match the logged text exactly, as the first test builds its search strings from
// them. Positions matter too: the last test takes entries 0 and 4, so a row inserted before them
// changes the call made there while the label beside it stays the same.
const Entry kNamed[] = {
    {"QTKSendCommand", [] { return QTKSendCommand(1, 5, "X", nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandEx", [] { return QTKSendCommandEx(1, 5, "X", nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandByOpcode", [] { return QTKSendCommandByOpcode(1, 5, 12, nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandByOpcodeEx",
     [] { return QTKSendCommandByOpcodeEx(1, 5, 12, nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendRawCommand", [] { return QTKSendRawCommand(1, 5, g_buffer, 1, g_buffer, &g_length, 0, 100); }},
    {"QTKSendRawCommandEx", [] { return QTKSendRawCommandEx(1, 5, g_buffer, 1, g_buffer, &g_length, 0, 100); }},
    {"QTKGetTCITableName", [] { return QTKGetTCITableName(1, &g_text); }},
    {"QTKGetTCIProtocol", [] { return QTKGetTCIProtocol(1, &g_protocol); }},
    {"QTKRefreshConnections", [] { return QTKRefreshConnections(); }},
    {"QTKSetCoreLogging", [] { return QTKSetCoreLogging(nullptr); }},
    {"QTKNotifyOnDeviceChange", [] { return QTKNotifyOnDeviceChange(nullptr); }},
    {"QTKGetDeviceList", [] { return QTKGetDeviceList(&g_ids); }},
    {"QTKGetDeviceIDFromHubandPort", [] { return QTKGetDeviceIDFromHubandPort("hub", 1, &g_id); }},
    {"QTKGetDevConnectivityInfo", [] { return QTKGetDevConnectivityInfo(&g_id, g_info); }},
    {"QTKSetSwitchMode", [] { return QTKSetSwitchMode(0, 1); }},
    {"QTKReleaseDevice", [] { return QTKReleaseDevice(1); }},
    {"QTKOpenDevice", [] { return QTKOpenDevice(1); }},
    {"QTKSuspendScanningDevice", [] { return QTKSuspendScanningDevice(1); }},
    {"QTKResumeScanningDevice", [] { return QTKResumeScanningDevice(1, 0, 0); }},
    {"QTKWaitforDevice", [] { return QTKWaitforDevice(1, 0, 0); }},
    {"QTKProcessDevice", [] { return QTKProcessDevice(1, nullptr, 10); }},
    {"QTKIgnoreDevice", [] { return QTKIgnoreDevice(1, nullptr, 10); }},
    {"QTKEnableBlankFlashTIROM", [] { return QTKEnableBlankFlashTIROM(1); }},
    {"QTKSwitchToRecoveryMode", [] { return QTKSwitchToRecoveryMode(); }},
    {"QTKGetInterfaceHandle", [] { return QTKGetInterfaceHandle(1, "Corvalin Test Command", &g_handle); }},
    {"QTKFindInterfaceHandle", [] { return QTKFindInterfaceHandle(1, "Corvalin Test Command", &g_handle); }},
    {"QTKReleaseInterfaceHandle", [] { return QTKReleaseInterfaceHandle(1, &g_text); }},
    {"QTKGetAllInterface", [] { return QTKGetAllInterface(1, g_handles, g_names, &g_length); }},
    {"QTKFindFlashInterface", [] { return QTKFindFlashInterface(1, g_handles, g_names, &g_length); }},
    {"QTKGetFlashInterface", [] { return QTKGetFlashInterface(1, g_handles, g_names, &g_length); }},
    {"QTKGetNumberofEndpoints", [] { return QTKGetNumberofEndpoints(1, "x", &g_count); }},
    {"QTKGetInterfaceNumber", [] { return QTKGetInterfaceNumber(1, "x", &g_count); }},
    {"QTKGetInterfaceDescriptorValue", [] { return QTKGetInterfaceDescriptorValue(1, 5, 0, g_buffer); }},
    {"QTKGetInterfaceMapping", [] { return QTKGetInterfaceMapping(&g_mapping, 1, 1); }},
    {"QTKGetComPortName", [] { return QTKGetComPortName(1, &g_text, "x"); }},
    {"QTKGetUSBDeviceDescriptor", [] { return QTKGetUSBDeviceDescriptor(1, &g_descriptor); }},
    {"QTKGetStringDescriptor", [] { return QTKGetStringDescriptor(1, 0, 1, 0, &g_text); }},
    {"QTKGetUSBProductID", [] { return QTKGetUSBProductID(1, &g_pid); }},
    {"QTKGetProductStringDescriptor", [] { return QTKGetProductStringDescriptor(1, &g_text); }},
    {"QTKGetProductStringDescriptorChar",
     [] { return QTKGetProductStringDescriptorChar(1, reinterpret_cast<char*>(g_buffer), &g_length); }},
    {"QTKGetBLANDeviceIPAddress", [] { return QTKGetBLANDeviceIPAddress(1, &g_text); }},
    {"QTKGetBLANDevicePortNumber", [] { return QTKGetBLANDevicePortNumber(1, "x", &g_length); }},
};

// Kept apart from the named table because these must leave no log line before initialisation.
// Entries 0 and 2 are also picked by index in the last test.
const Entry kData[] = {
    {"QTKReadData",
     [] {
         // The length goes in as the buffer size and comes back as the byte count, so it is set
         // again before each call. 8 stays within the 64 bytes of the buffer.
         g_dlength = 8;
         return QTKReadData(1, 5, 2, g_buffer, &g_dlength, 100);
     }},
    {"QTKReadDataEx",
     [] {
         g_dlength = 8;
         return QTKReadDataEx(1, 5, 2, g_buffer, &g_dlength, 100, 0);
     }},
    {"QTKWriteData",
     [] {
         g_dlength = 1;
         return QTKWriteData(1, 5, 2, g_buffer, &g_dlength, 100);
     }},
};

class Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::ScratchDir>("api");
        ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"));
        // The path must be set before the logger is configured, and the logger must exist before
        // the marker is written through it.
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
        m_log.Begin();
    }
    void TearDown() override
    {
        // Undone in reverse: the logger goes first, then the settings stop naming the folder, and
        // only then is the folder released.
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    // Reads the file again on each call, so a string taken earlier lacks later lines. Without the
    // marker in the file the result is empty, and searches for expected lines fail.
    std::string Log() { return m_log.Text(); }
    std::unique_ptr<testsupport::ScratchDir> m_dir;
    apitest::LogSection m_log;
};

TEST_F(Api, BeforeInitialisationEveryEntryPointAnswers123)
{
    ASSERT_FALSE(QTKIsInitialized());
    for (const Entry& e : kNamed) {
        EXPECT_EQ(e.call(), QTK_ERR_NOT_INITIALIZED) << e.name;
        const std::string log = Log();
        // The space and arrow right after the name keep similar names apart: a line of
        // QTKSendCommandEx does not satisfy the search for QTKSendCommand.
        EXPECT_NE(log.find(std::string(e.name) + " (<-)"), std::string::npos) << e.name;
        EXPECT_NE(log.find(std::string(e.name) + " (->), 123"), std::string::npos) << e.name;
    }
    for (const Entry& e : kData) {
        EXPECT_EQ(e.call(), QTK_ERR_NOT_INITIALIZED) << e.name;
        // The bare name is searched, so a line in either direction would fail this. The section
        // still holds the lines of the first loop, but none of those names contains a name from
        // this table.
        EXPECT_EQ(Log().find(e.name), std::string::npos) << e.name;
    }
}

TEST_F(Api, BeforeInitialisationTheEntryPointsWithTheirOwnRulesAnswerThem)
{
    ASSERT_FALSE(QTKIsInitialized());
    // The switch answers 123 without its exit line (the log file is shared by the tests of a minute).
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "=== switch before initialisation");
    EXPECT_EQ(QTKSwitchUSBConfig(1, 3, "", ""), QTK_ERR_NOT_INITIALIZED);
    std::string log = Log();
    // Cuts at the last marker, leaving only what the switch logged. If the marker were absent,
    // substr would get npos and throw, which fails the test.
    log = log.substr(log.rfind("=== switch before initialisation"));
    EXPECT_NE(log.find("QTKSwitchUSBConfig (<-)"), std::string::npos);
    EXPECT_EQ(log.find("QTKSwitchUSBConfig (->)"), std::string::npos);
    // The detection callbacks need no library, only init mode 2.
    EXPECT_EQ(QTKDetectionRegisterCallback(nullptr, nullptr), QTK_ERR_NOT_DETECTION_MODE);
    EXPECT_EQ(QTKDetectionUnRegisterCallback(nullptr, nullptr), QTK_ERR_NOT_DETECTION_MODE);
    // A port status before initialisation is for every device only.
    QTKBLANPortStatusList status;
    EXPECT_EQ(QTKSetBLANPortStaus(1, &status), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(QTKSetBLANPortStaus(QTK_NO_DEVICE_ID, &status), QTK_OK);
    // Read again because the earlier string was taken before these four calls.
    log = Log();
    for (const char* line : {"QTKDetectionRegisterCallback (->), 153", "QTKDetectionUnRegisterCallback (->), 153",
                             "QTKSetBLANPortStaus (->), 4", "QTKSetBLANPortStaus (->), 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(Api, ReservedSlotsReturnTheirFixedCodesSilently)
{
    int notSupported = 0, zero = 0, notImplemented = 0;
    // Each comparison adds 0 or 1, so a result outside the three codes raises no counter. Together
    // the totals below expect 29 + 1 + 37 = 67 matching calls.
    auto count = [&](QTKResultCode r) {
        notSupported += r == QTK_ERR_NOT_SUPPORTED;
        zero += r == QTK_OK;
        notImplemented += r == QTK_ERR_NOT_IMPLEMENTED;
    };
#define QTK_ARGS_PLAIN
#define QTK_ARGS_STRING_FIRST CString("released")
#define QTK_ARGS_STRING_THIRD 1, 2, CString("released")
// The shape is pasted into the name of an argument macro, which is then expanded. For slot 5 with
// shape STRING_THIRD this gives count(QTKReserved5(1, 2, CString("released"))); with PLAIN the
// parentheses stay empty. The code column is not used, as the counters look at what the call
// returned.
#define QTK_CALL_RESERVED(n, shape, code) count(QTKReserved##n(QTK_ARGS_##shape));
    QTK_RESERVED_SLOTS(QTK_CALL_RESERVED)
#undef QTK_CALL_RESERVED
    EXPECT_EQ(notSupported, 29);
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(notImplemented, 37);
    EXPECT_EQ(Log().find("QTKReserved"), std::string::npos);
}

TEST_F(Api, AfterInitialisationTheComponentsAnswer)
{
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_NO_THREAD;
    // Fatal on failure, since the expected codes below apply only to a started library.
    ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    const struct {
        const char* name;
        std::function<QTKResultCode()> call;
        QTKResultCode expected;
    } cases[] = {
        {"QTKRefreshConnections", [] { return QTKRefreshConnections(); }, QTK_ERR_REFRESH_REFUSED},
        {"QTKSendCommand", kNamed[0].call, QTK_ERR_DEVICE_NOT_FOUND},
        {"QTKSendRawCommand", kNamed[4].call, QTK_ERR_NO_TCI_LAUNCHER},
        {"QTKGetTCIProtocol", [] { return QTKGetTCIProtocol(1, nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"QTKWriteData",
         [] {
             // Device 1 is unknown in both write cases, yet handle -1 gives the invalid parameter
             // code while handle 5 gives device not found. The handle is therefore checked before
             // the device.
             g_dlength = 1;
             return QTKWriteData(1, -1, 2, g_buffer, &g_dlength, 100);
         },
         QTK_ERR_INVALID_PARAMETER},
        {"QTKWriteData", kData[2].call, QTK_ERR_DEVICE_NOT_FOUND},
        {"QTKReadData", kData[0].call, QTK_ERR_DEVICE_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    // Taken once after all the cases and before the stop, so the searches below cover the whole
    // run.
    const std::string log = Log();
    EXPECT_NE(log.find("QTKSendCommand (->), 7"), std::string::npos);
    EXPECT_NE(log.find("CQTKSessionMgr::WriteData - Invalid handle"), std::string::npos);
    EXPECT_NE(log.find("CQTKSessionMgr::WriteData - Invalid DeviceId"), std::string::npos);
    // This is a substring search, so it also matches when the class name in the log starts with a
    // C, as in the write lines above.
    EXPECT_NE(log.find("QTKSessionMgr::ReadData - Invalid DeviceId"), std::string::npos);
    // The other tests assert an uninitialised library, so it must not stay started beyond this
    // test.
    QTKUninitialize();
    // Ensures a configured logger for the fixture's teardown, whatever the stop did with the
    // earlier one.
    qtk::log::GetOrCreateAndConfigure();
}

}  // namespace
