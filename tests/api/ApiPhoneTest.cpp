// The public entry points after initialisation over the simulated tree with a phone on the maker's
// driver: the main results of every family and their error codes.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKSessionType.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// An id that the set-up's phone is not given, so a call that looks its device up answers
// QTK_ERR_DEVICE_NOT_FOUND. As a namespace constant it can be used in the lambdas below without a
// capture.
constexpr QTKDeviceId kUnknown = 999;

// Each test gets its own scratch directory, simulated device tree and running library, then works
// with the announced phone through m_id and m_handle. A fatal assertion in SetUp skips the test
// body but TearDown still runs, so the clean-up has to cope with a set-up that stopped half way.
class ApiPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::ScratchDir>("apiphone");
        // This must be written before the library starts on the directory. The vendor listed is
        // the one the phone reports (0x3c1e), and the logging section matters because several
        // tests look for lines in the log text.
        ASSERT_TRUE(testsupport::WriteFileText(
            m_dir->File("QTK.ini"),
            "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
            "[Configuration]\r\nInterfaceTimeout=200\r\n[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n"));
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(apitest::kOnePhoneTree, &error)) << error;
        // The platform layer gets a bare pointer while m_api keeps ownership. It goes in before
        // the start, so that the library finds the simulated tree from its first look at the
        // devices.
        platform::device::SetApi(m_api.get());
        ASSERT_EQ(apitest::StartLibrary(m_window.Handle(), m_dir->Path()), QTK_OK);
        // The start returning QTK_OK does not mean that the phone is known yet: its arrival comes
        // as a window message, so the wait pumps messages, within a bound, until one is recorded.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_window.Received(WM_QTK_DEVICE_ARRIVAL).empty(); },
                                           testsupport::kEventBoundMs));
        // The arrival's wParam carries the device id. Tests take it from here instead of assuming
        // a value.
        m_id = static_cast<QTKDeviceId>(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[0].wParam);
        ASSERT_EQ(QTKFindInterfaceHandle(m_id, "Corvalin Test Command", &m_handle), QTK_OK);
        // Begun last, after the start and the handle lookup, because the tests search this
        // section's text for the lines of their own calls.
        m_section.Begin();
    }
    // The order matters: the log text is taken first, the library stops while the simulated
    // devices are still installed, the pointer to them is withdrawn before they are destroyed, and
    // the directory goes last.
    void TearDown() override
    {
        m_log = Log();
        QTKUninitialize();
        // Withdrawn before the reset below, which would otherwise leave the platform layer with a
        // pointer to a destroyed object.
        platform::device::SetApi(nullptr);
        m_api.reset();
        // The path is set through a static call and is not tied to this fixture, so it is cleared
        // before the directory it may point into is dropped.
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    std::string Log() { return m_section.Text(); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    // A member, so it outlives TearDown: the window handle given to the library stays valid until
    // QTKUninitialize has returned.
    testsupport::RecordingWindow m_window;
    QTKDeviceId m_id = QTK_NO_DEVICE_ID;
    QTKHandle m_handle = QTK_INVALID_HANDLE;
    std::string m_log;
    apitest::LogSection m_section;
};

TEST_F(ApiPhone, DevicesInterfacesAndDescriptorsOfThePhone)
{
    CArray<QTKDeviceId> ids;
    ASSERT_EQ(QTKGetDeviceList(&ids), QTK_OK);
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], m_id);
    // Two values come back through one array: the session type first, then the connection type.
    std::uint32_t info[2] = {};
    ASSERT_EQ(QTKGetDevConnectivityInfo(&m_id, info), QTK_OK);
    EXPECT_EQ(info[0], static_cast<std::uint32_t>(QTK_SESSION_USB));
    EXPECT_EQ(info[1], static_cast<std::uint32_t>(QTK_CONNECTION_USB));

    QTKHandle handles[4] = {};
    CString names[4];
    // The count works both ways: it goes in as the room in both arrays (4) and comes back as the
    // number of interfaces filled in (1).
    int count = 4;
    ASSERT_EQ(QTKGetAllInterface(m_id, handles, names, &count), QTK_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(names[0], "Corvalin Test Command");
    EXPECT_EQ(handles[0], m_handle);
    // With room for 0 entries and one interface to report, the call answers an error instead of a
    // shortened list.
    count = 0;
    EXPECT_EQ(QTKGetAllInterface(m_id, handles, names, &count), QTK_ERR_ARRAY_TOO_SMALL);
    std::uint32_t endpoints = 0;
    EXPECT_EQ(QTKGetNumberofEndpoints(m_id, "Corvalin Test Command", &endpoints), QTK_OK);
    EXPECT_EQ(endpoints, 2u);
    BYTE value = 0;
    EXPECT_EQ(QTKGetInterfaceDescriptorValue(m_id, m_handle, 3, &value), QTK_OK);
    EXPECT_EQ(value, 0xFF);
    // The third argument selects which value of the descriptor is read: 3 is accepted, 7 is
    // refused as a bad parameter although the device and handle are good.
    EXPECT_EQ(QTKGetInterfaceDescriptorValue(m_id, m_handle, 7, &value), QTK_ERR_INVALID_PARAMETER);
    // The name is the input and the type the output. Starting from QTK_INTF_UNDEFINED means that
    // the test command type checked below can only come from the call.
    QTKInterfaceMapping mapping{QTK_INTF_UNDEFINED, "Corvalin Test Command"};
    EXPECT_EQ(QTKGetInterfaceMapping(&mapping, 0, m_id), QTK_OK);
    EXPECT_EQ(mapping.type, QTK_INTF_TEST_COMMAND);

    std::uint16_t pid = 0;
    EXPECT_EQ(QTKGetUSBProductID(m_id, &pid), QTK_OK);
    EXPECT_EQ(pid, 0x4a02);
    auto descriptor = std::make_unique<QTKUSBDeviceDescriptor>();
    EXPECT_EQ(QTKGetUSBDeviceDescriptor(m_id, descriptor.get()), QTK_OK);
    EXPECT_EQ(descriptor->idVendor, 0x3c1e);
    CString text;
    EXPECT_EQ(QTKGetStringDescriptor(m_id, 0, 2, 0, &text), QTK_OK);
    EXPECT_EQ(text, "TA92000417");

    // The character form: a buffer of the string's length is short, one more takes the zero too.
    CString product;
    ASSERT_EQ(QTKGetProductStringDescriptor(m_id, &product), QTK_OK);
    ASSERT_FALSE(product.IsEmpty());
    char buffer[64];
    // The filler shows whether a refused call touches the buffer: after the short call the first
    // byte must still be 'x'.
    std::memset(buffer, 'x', sizeof(buffer));
    int length = product.GetLength();
    EXPECT_EQ(QTKGetProductStringDescriptorChar(m_id, buffer, &length), QTK_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, product.GetLength());
    EXPECT_EQ(buffer[0], 'x');
    // The length goes in as the buffer's room, terminating zero included, and comes back without
    // it: for a string of n characters, n + 1 goes in and n comes out.
    length = product.GetLength() + 1;
    EXPECT_EQ(QTKGetProductStringDescriptorChar(m_id, buffer, &length), QTK_OK);
    EXPECT_EQ(length, product.GetLength());
    EXPECT_STREQ(buffer, product.GetString());

    // The phone sits at port 3 of the root hub.
    QTKDeviceId found = 0;
    EXPECT_EQ(QTKGetDeviceIDFromHubandPort("ROOT_HUB20", 3, &found), QTK_OK);
    EXPECT_EQ(found, m_id);
    // Nothing is plugged at port 4, which is no error: the call answers QTK_OK and overwrites the
    // id found before with QTK_NO_DEVICE_ID. Callers must check the id as well as the result.
    EXPECT_EQ(QTKGetDeviceIDFromHubandPort("root_hub20", 4, &found), QTK_OK);
    EXPECT_EQ(found, QTK_NO_DEVICE_ID);
    // Reset because the previous lookup left QTK_NO_DEVICE_ID here, which would satisfy the next
    // check even if the call wrote nothing. An unknown hub also answers QTK_OK, and only the log
    // tells it from an empty port.
    found = 0;
    EXPECT_EQ(QTKGetDeviceIDFromHubandPort("no-such-hub", 3, &found), QTK_OK);
    EXPECT_EQ(found, QTK_NO_DEVICE_ID);
    const std::string log = Log();
    EXPECT_NE(log.find("QTKGetDeviceIDFromHubandPort - Invalid HubName (no-such-hub)"), std::string::npos);
    EXPECT_NE(log.find("QTKGetDeviceIDFromHubandPort - HubName = ("), std::string::npos);
}

TEST_F(ApiPhone, DataAndCommandsReachThePhone)
{
    // Exchange reads in pieces of up to 64 bytes, at most eight times, until the final OK arrives.
    // Comparing the whole reply also rules out an echo of the command or extra text before it.
    EXPECT_EQ(apitest::Exchange(m_id, m_handle, 2, "AT\r\n"), "OK\r\n");
    BYTE response[16];
    int responseLength = sizeof(response);
    // The check rests on the logged command text, which ends in the opcode passed here (12), and
    // not on the call's result or the response bytes.
    QTKSendCommandByOpcode(m_id, m_handle, 12, nullptr, 0, response, &responseLength, 0, 5);
    EXPECT_NE(Log().find("Cmd = (ZDMQSDK-OpCoded-Test-Command-String-12)"), std::string::npos);
}

// Bad-argument cases use the real phone's id, so the refusal comes from the argument. The
// unknown-device cases use kUnknown and expect the missing device to be reported even where the
// interface name "x" would not be found either.
TEST_F(ApiPhone, BadArgumentsAndUnknownDevicesAnswerTheirCodes)
{
    QTKHandle handle = 0;
    QTKHandle handles[2];
    CString names[2];
    int count = 2;
    std::uint32_t number = 0;
    BYTE byte = 0;
    CString text;
    std::uint16_t pid = 0;
    char chars[8];
    int length = sizeof(chars);
    DWORD dlength = 4;
    BYTE data[4] = {};
    QTKBLANPortStatusList status;
    // QTKGetDevConnectivityInfo takes the id by pointer to non-const, so the constant needs a
    // modifiable copy.
    QTKDeviceId unknown = kUnknown;
    std::uint32_t info[2];
    auto descriptor = std::make_unique<QTKUSBDeviceDescriptor>();
    // The calls are only stored here and run later in table order. Most capture the locals above
    // by reference, so these must outlive the loop, and a value written by one call, such as a
    // length or count, is what the next call using it sees.
    const struct {
        const char* name;
        std::function<QTKResultCode()> call;
        QTKResultCode expected;
    } cases[] = {
        {"notify null", [] { return QTKNotifyOnDeviceChange(nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"list null", [] { return QTKGetDeviceList(nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"info null", [&] { return QTKGetDevConnectivityInfo(&m_id, nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"find null", [&] { return QTKFindInterfaceHandle(m_id, "x", nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"all null", [&] { return QTKGetAllInterface(m_id, handles, names, nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"mapping null", [&] { return QTKGetInterfaceMapping(nullptr, 0, m_id); }, QTK_ERR_INVALID_PARAMETER},
        {"char null", [&] { return QTKGetProductStringDescriptorChar(m_id, chars, nullptr); },
         QTK_ERR_INVALID_PARAMETER},
        {"write handle -1", [&] { return QTKWriteData(m_id, -1, 2, data, &dlength, 100); }, QTK_ERR_INVALID_PARAMETER},
        {"read length null", [&] { return QTKReadData(m_id, m_handle, 2, data, nullptr, 100); },
         QTK_ERR_INVALID_PARAMETER},
        {"blan every device", [&] { return QTKSetBLANPortStaus(QTK_NO_DEVICE_ID, &status); },
         QTK_ERR_INVALID_PARAMETER},
        {"switch bad target", [&] { return QTKSwitchUSBConfig(m_id, 3, "", "No Such Interface"); },
         QTK_ERR_INVALID_PARAMETER},
        {"find unknown name", [&] { return QTKFindInterfaceHandle(m_id, "No Such Interface", &handle); },
         QTK_ERR_INTERFACE_NOT_FOUND},
        {"release", [] { return QTKReleaseDevice(kUnknown); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"open", [] { return QTKOpenDevice(kUnknown); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"suspend", [] { return QTKSuspendScanningDevice(kUnknown); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"resume", [] { return QTKResumeScanningDevice(kUnknown, 0, 0); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"wait", [] { return QTKWaitforDevice(kUnknown, 0, 0); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"info", [&] { return QTKGetDevConnectivityInfo(&unknown, info); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"get handle", [&] { return QTKGetInterfaceHandle(kUnknown, "x", &handle); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"find handle", [&] { return QTKFindInterfaceHandle(kUnknown, "x", &handle); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"release handle", [&] { return QTKReleaseInterfaceHandle(kUnknown, &text); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"all", [&] { return QTKGetAllInterface(kUnknown, handles, names, &count); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"find flash", [&] { return QTKFindFlashInterface(kUnknown, handles, names, &count); },
         QTK_ERR_DEVICE_NOT_FOUND},
        {"get flash", [&] { return QTKGetFlashInterface(kUnknown, handles, names, &count); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"endpoints", [&] { return QTKGetNumberofEndpoints(kUnknown, "x", &number); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"number", [&] { return QTKGetInterfaceNumber(kUnknown, "x", &number); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"descriptor value", [&] { return QTKGetInterfaceDescriptorValue(kUnknown, 5, 0, &byte); },
         QTK_ERR_DEVICE_NOT_FOUND},
        {"com port", [&] { return QTKGetComPortName(kUnknown, &text, "x"); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"device descriptor", [&] { return QTKGetUSBDeviceDescriptor(kUnknown, descriptor.get()); },
         QTK_ERR_DEVICE_NOT_FOUND},
        {"string", [&] { return QTKGetStringDescriptor(kUnknown, 0, 1, 0, &text); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"pid", [&] { return QTKGetUSBProductID(kUnknown, &pid); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"product", [&] { return QTKGetProductStringDescriptor(kUnknown, &text); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"product chars", [&] { return QTKGetProductStringDescriptorChar(kUnknown, chars, &length); },
         QTK_ERR_DEVICE_NOT_FOUND},
        {"blan address", [&] { return QTKGetBLANDeviceIPAddress(kUnknown, &text); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"blan port", [&] { return QTKGetBLANDevicePortNumber(kUnknown, "x", &length); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"blan status", [&] { return QTKSetBLANPortStaus(kUnknown, &status); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"switch", [] { return QTKSwitchUSBConfig(kUnknown, 3, "", ""); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"read", [&] { return QTKReadData(kUnknown, m_handle, 2, data, &dlength, 100); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"write", [&] { return QTKWriteData(kUnknown, m_handle, 2, data, &dlength, 100); }, QTK_ERR_DEVICE_NOT_FOUND},
        {"blank flash", [] { return QTKEnableBlankFlashTIROM(1); }, QTK_OK},
        {"switch mode", [] { return QTKSetSwitchMode(0, kUnknown); }, QTK_OK},
        {"detection", [] { return QTKDetectionRegisterCallback(nullptr, nullptr); }, QTK_ERR_NOT_DETECTION_MODE},
    };
    // A failed expectation does not stop the loop, so one run reports each wrong code, with the
    // case's name to tell which call gave it.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    // Read after the loop, so that the lines of all the cases are in the text.
    const std::string log = Log();
    // Exit lines end in the numeric result: 4 is the QTK_ERR_INVALID_PARAMETER of the null notify
    // case, and the 7 of QTKSwitchUSBConfig comes from its unknown-device case, since its bad
    // target answers 4. QTK_NO_DEVICE_ID shows up in the log as -1.
    for (const char* line : {"QTKNotifyOnDeviceChange (<-)", "QTKNotifyOnDeviceChange (->), 4",
                             "QTKSwitchUSBConfig - Invalid target interface", "QTKSwitchUSBConfig (->), 7",
                             "QTKSetBLANPortStaus - DeviceID = (-1), only applicable before initialization"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
