// Shared fixture of the detection tests.
#include "tests/detect/DetectFixture.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"

namespace detecttest {

// The tests rely on a few values here. Both phones have vid 3c1e, which WriteIni lists as the
// accepted vendor, while foreign has 1234 and so stays outside the list. Each device has its own
// pid, which lets LinkOf pick it out by text such as "pid_4a10". The kind test-echo must have a
// registered endpoint factory under that name.
const char* const kTreeText = R"(
[controller ehci0]
ports = 12
[controller ehci1]
instance = PCI\VEN_8086&DEV_293C&SUBSYS_20F117AA&REV_03\3&21436425&0&3C
ports = 4

[hub hub1]
vid = 05e3
pid = 0608
ports = 4
product = USB2.0 Hub
[hub hub2]
vid = 05e3
pid = 0610
ports = 4

[device phone1]
vid = 3c1e
pid = 4a02
serial = TA92000417
manufacturer = Corvalin
product = Corvalin Phone
configuration = Corvalin Config
[interface phone1.0]
class = 02
subclass = 02
protocol = 01
string = Corvalin Communication Interface
endpoints = 81:int:16:8
service = cvlmdm
description = Corvalin USB Modem
friendly = Corvalin USB Modem (COM5)
lowerfilters = cvlmodem
classes = modem, comport
com = COM5
[interface phone1.1]
class = 0a
endpoints = 82:bulk:512, 02:bulk:512
service = cvlmdm
description = Corvalin USB Modem Data
[interface phone1.2]
class = ff
subclass = 03
protocol = ff
string = Corvalin Test Command
endpoints = 83:bulk:512, 03:bulk:512
service = cvlusb
description = Corvalin USB Device
classes = r9v
kind = test-echo

[device phone2]
vid = 3c1e
pid = 4a10
product = Corvalin Flash
[interface phone2.0]
class = ff
subclass = 42
string = Corvalin Flash
endpoints = 81:bulk:512, 01:bulk:512
service = cvlusb
classes = r9v
kind = test-echo

[device foreign]
vid = 1234
pid = 5678
[interface foreign.0]
service = other
classes = r9v
)";

// The result only describes a device. A test must pass it to DefineDevice before it can Plug it by
// name.
platform::device::sim::SimDeviceSpec OneInterfaceDevice(const char* name, WORD vid, WORD pid)
{
    platform::device::sim::SimDeviceSpec spec;
    spec.name = name;
    spec.vid = vid;
    spec.pid = pid;
    platform::device::sim::InterfaceClassByName("r9v", spec.interfaces.emplace_back().classes.emplace_back());
    return spec;
}

// A failed load ends SetUp early; googletest then skips the test body but still runs TearDown.
void DetectTest::SetUp()
{
    m_dir = std::make_unique<testsupport::ScratchDir>("detect");
    WriteIni(std::string());
    CQTKSettings::SetIniFilePath(m_dir->Path());
    qtk::log::GetOrCreateAndConfigure();
    m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(kTreeText, &error)) << error;
    // SetApi gets a plain pointer and m_api stays the owner, so the simulator must outlive its
    // time as the backend.
    platform::device::SetApi(m_api.get());
    // Log files are named by the minute and may hold an earlier run's lines: read after a marker.
    m_marker = std::string("=== ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
               std::to_string(GetTickCount());
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "%s", m_marker.c_str());
}

// The extra text follows the Flush line directly, so it must open with its own section header, or
// its keys would fall under CORE_LOGGING.
void DetectTest::WriteIni(const std::string& extra)
{
    std::string ini =
        "[QTK_VIDS]\r\nVID_0=" + std::string(kVendor) + "\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra;
    ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), ini));
}

// Undoes SetUp from the outside in: the backend pointer is cleared before its object dies, and the
// scratch directory goes last, once the settings no longer point to it.
void DetectTest::TearDown()
{
    platform::device::SetApi(nullptr);
    m_api.reset();
    qtk::log::Delete();
    CQTKSettings::SetIniFilePath(CString());
    m_dir.reset();
}

// The place is written parent:port, such as "ehci0:3" or "hub1:2". A failed assertion returns from
// this helper only, so the calling test runs on with the failure recorded.
void DetectTest::Plug(const char* device, const char* where)
{
    std::string error;
    ASSERT_TRUE(m_api->Plug(device, where, &error)) << error;
}

void DetectTest::Unplug(const char* device)
{
    std::string error;
    ASSERT_TRUE(m_api->Unplug(device, &error)) << error;
}

// Returns the first match in list order, or an empty string if none is present. The search is
// case-sensitive and the listed links are lower case, hence "pid_4a02" and not "PID_4A02".
std::string DetectTest::LinkOf(const char* className, const char* contains)
{
    GUID cls{};
    platform::device::sim::InterfaceClassByName(className, cls);
    CStringArray links;
    qtk::usb::ListPresentInterfaces(cls, nullptr, links);
    for (const CString& link : links)
        if (link.Find(contains) >= 0) return link.str();
    return std::string();
}

// Searches for the last marker, so lines of earlier tests in the same file are cut off. Without a
// marker the whole file is returned.
std::string DetectTest::LogText()
{
    std::string text = testsupport::ReadFileText(qtk::log::CurrentFilePath());
    size_t at = text.rfind(m_marker);
    return at == std::string::npos ? text : text.substr(at + m_marker.size());
}

}  // namespace detecttest
