// Shared fixture of the arrival tests.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"

namespace arrivaltest {

// The class names r9v and image are the ones tests pass to PresentLink or look up themselves, and
// vid 3c1e must agree with kVendor (vid_3c1e), which WriteIni puts in the vendor list. The text
// only describes phone1; it becomes present when SetUp plugs it.
const char* const kTree = R"(
[controller ehci0]
ports = 8

[device phone1]
vid = 3c1e
pid = 4a02
product = Corvalin Phone
configuration = Corvalin Config
[interface phone1.0]
class = ff
string = Corvalin Test Command
endpoints = 83:bulk:512, 03:bulk:512
service = cvlusb
classes = r9v
[interface phone1.1]
class = 06
string = Still Image
service = usbscan
classes = image
)";

// The order matters: the ini file exists before settings and log are configured, and the simulated
// backend is installed with its phone plugged before the session manager starts. A failed ASSERT
// leaves the rest undone, yet gtest still runs TearDown.
void ArrivalTest::SetUp()
{
    m_dir = std::make_unique<testsupport::ScratchDir>("arrival");
    WriteIni(std::string());
    CQTKSettings::SetIniFilePath(m_dir->Path());
    qtk::log::GetOrCreateAndConfigure();
    m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(kTree, &error)) << error;
    platform::device::SetApi(m_api.get());
    ASSERT_TRUE(m_api->Plug("phone1", "ehci0:3", &error)) << error;
    ASSERT_EQ(CQTKSessionMgr::Initialize(0x10, 0, 0x20), 0);
    mgr = CQTKSessionMgr::GetInstance();
    m_window = std::make_unique<testsupport::RecordingWindow>();
    ASSERT_NE(CQTKMsgDispatcher::GetOrCreate(), nullptr);
    CQTKMsgDispatcher::GetInstance()->Register(m_window->Handle(), CQTKMsgDispatcher::ApplicationGroup);
}

void ArrivalTest::TearDown()
{
    // The manager stops first, while the dispatcher, window and backend it may use still exist.
    // The backend pointer is cleared before m_api frees the object behind it.
    CQTKSessionMgr::UnInitialize();
    CQTKMsgDispatcher::Delete();
    m_window.reset();
    platform::device::SetApi(nullptr);
    m_api.reset();
    qtk::log::Delete();
    CQTKSettings::SetIniFilePath(CString());
    m_dir.reset();
}

void ArrivalTest::WriteIni(const std::string& extra)
{
    // The whole file is replaced, so sections from an earlier call are lost. Extra text needs its
    // own section header, or its keys land in CORE_LOGGING.
    std::string ini =
        "[QTK_VIDS]\r\nVID_0=" + std::string(kVendor) + "\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra;
    ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), ini));
}

testsessions::TestSession* ArrivalTest::Insert(QTKDeviceId id, QTKSessionType type, const char* tid)
{
    auto* s = new testsessions::TestSession(id, type, QTK_CONNECTION_USB, tid);
    EXPECT_EQ(mgr->InsertSession(s), 0);
    return s;
}

std::vector<testsupport::RecordingWindow::Message> ArrivalTest::Got(UINT id)
{
    // One pump serves several message ids: after Got, tests read further ids straight from
    // m_window->Received.
    testsupport::PumpFor(50);
    return m_window->Received(id);
}

CString ArrivalTest::PresentLink(const char* className)
{
    GUID cls{};
    platform::device::sim::InterfaceClassByName(className, cls);
    CStringArray links;
    qtk::usb::ListPresentInterfaces(cls, nullptr, links);
    EXPECT_FALSE(links.IsEmpty()) << className;
    return links.IsEmpty() ? CString() : CString(links[0]);
}

std::string ArrivalTest::LogText()
{
    return testsupport::ReadFileText(qtk::log::CurrentFilePath());
}

}  // namespace arrivaltest
