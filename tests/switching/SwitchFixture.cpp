// Shared fixture of the switching tests.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "tests/detect/DetectFixture.h"

#include <algorithm>

namespace switchtest {

const char* const kDevices = R"(
[device normal]
vid = 3c1e
pid = 4b20
serial = SW0001
product = Corvalin Phone
configuration = Corvalin Config
[interface normal.0]
class = ff
string = Corvalin Test Command
classes = r9v
kind = driver
set.switch.3 = logger
[interface normal.1]
class = 06
classes = image
kind = switch
set.switch.3 = logger
[interface normal.2]
class = ff
subclass = 01
classes = generic
kind = switch
set.switch.3 = logger
[interface normal.3]
class = 08
classes = disk
kind = switch
set.switch.3 = logger

[device logger]
vid = 3c1e
pid = 4b21
serial = SW0001
product = Corvalin Phone
configuration = Corvalin Config
[interface logger.0]
class = ff
string = Corvalin DSP Logger
classes = r9v
kind = driver

[device cdrom]
vid = 3c1e
pid = 4b22
serial = SW0001
product = Corvalin Phone
[interface cdrom.0]
class = 08
classes = disk
kind = switch
set.switch.8 = normal

[device parent]
vid = 3c1e
pid = 4b23
serial = SW0001
product = Corvalin Phone
configuration = Corvalin Config
classes = switchparent
kind = switch
set.switch.3 = logger
[interface parent.0]
class = ff
string = Corvalin Test Command
classes = r9v
kind = driver
[interface parent.1]
class = 06
classes = image
kind = switch
)";

void SwitchTest::SetUp()
{
    LibraryTest::SetUp();
    Define(kDevices);
    WriteSwitchIni();
    CQTKSwitchTimings fast;
    // Every simulated request is answered; its wait is only a bound, for loaded machines too.
    fast.methodWaitMs = 60000;
    fast.recoveryPortWaitMs = 600;
    fast.recoveryPauseMs = 50;
    fast.recoveryPollMs = 100;
    CQTKUSBConfigMgr::SetTimings(fast);
    RecordAnnouncements();
}

void SwitchTest::TearDown()
{
    LibraryTest::TearDown();
    CQTKUSBConfigMgr::SetTimings(CQTKSwitchTimings{});
}

void SwitchTest::WriteSwitchIni(const std::string& configuration, const std::string& sections)
{
    const std::string ini = "[QTK_VIDS]\r\nVID_0=" + std::string(detecttest::kVendor) +
                            "\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                            "[Configuration]\r\nThread_Terminate_Wait=3000\r\n" +
                            configuration + "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n" + sections;
    ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), ini));
}

void SwitchTest::Define(const std::string& devicesText)
{
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(devicesText, &error)) << error;
}

bool SwitchTest::WaitForArrivals(WPARAM id, const std::vector<LPARAM>& types, DWORD timeoutMs)
{
    return testsupport::PumpUntil(
        [&] {
            for (LPARAM type : types)
                if (std::find(m_posted.begin(), m_posted.end(), Arr(id, type)) == m_posted.end()) return false;
            return true;
        },
        timeoutMs);
}

void SwitchTest::ForgetPosted()
{
    testsupport::PumpFor(50);
    m_posted.clear();
    m_postedAt.clear();
}

bool SwitchTest::PlugAndWait(const char* device, int port, size_t count)
{
    ForgetPosted();
    Plug(device, ("ehci0:" + std::to_string(port)).c_str());
    return WaitForPosted(count);
}

}  // namespace switchtest
