// The ADB session: its handle and the driver's two bulk pipes, data on channel 2 only, and the pipes
// closed whenever they are replaced or the session's interfaces close; end to end through the raw
// data entry points.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/sessions/QTKADBSession.h"
#include "platform/simphone/SimAdbEndpoint.h"
#include "tests/detection/LibraryFixture.h"

#include <string>

namespace {

using platform::device::sim::Bytes;
using platform::device::sim::SimAdbEndpoint;

// An Android phone with two ADB interfaces; the phone answers "CNXN" with "OKAY".
const char* const kDroid = R"(
[device droid]
vid = 3c1e
pid = 4b60
product = Corvalin Android
[interface droid.0]
class = ff
subclass = 42
protocol = 01
string = ADB Interface
classes = adb
kind = adb
set.data.434e584e = 4f4b4159
[interface droid.1]
class = ff
subclass = 42
protocol = 03
classes = adb
kind = adb
)";

class Adb : public detectiontest::LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(kDroid, &error)) << error;
        Plug("droid", "ehci0:2");
        m_first = LinkOf("adb", "mi_00").c_str();
        m_second = LinkOf("adb", "mi_01").c_str();
    }

    CString m_first;
    CString m_second;
};

TEST_F(Adb, AnInterfaceOpensItsHandleAndOnePairOfPipesPerSession)
{
    CQTKADBSession session;
    EXPECT_EQ(session.AddInterface(m_first, "ADB Interface"), QTK_INTF_ADB);
    EXPECT_EQ(m_api->OpenHandleCount(), 3u);
    CQTKInterfaceInfo info;
    ASSERT_EQ(session.GetInterfaceByName(m_first, info), 0);
    EXPECT_EQ(info.m_interfaceSubClass, 0x42);
    EXPECT_EQ(info.m_interfaceProtocol, 0x01);
    // The second interface's pipes replace the first's, which are closed.
    EXPECT_EQ(session.AddInterface(m_second, "ADB Interface 2"), QTK_INTF_ADB);
    EXPECT_EQ(m_api->OpenHandleCount(), 4u);
    EXPECT_EQ(session.AddInterface(m_second, "again"), QTK_INTF_ADB);  // known: nothing opened
    EXPECT_EQ(m_api->OpenHandleCount(), 4u);
    // Closing one interface's handle closes every interface of the session.
    session.CloseInterfaceHandle(info);
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
    EXPECT_EQ(session.GetInterfaceCount(), 2);
}

TEST_F(Adb, AnInterfaceWhosePipeCannotBeOpenedIsNotKept)
{
    CQTKADBSession session;
    m_api->Faults().FailNth("CreateFileA", 3, ERROR_ACCESS_DENIED);  // the read pipe
    EXPECT_EQ(session.AddInterface(m_first, "ADB Interface"), QTK_INTF_UNDEFINED);
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
    EXPECT_EQ(session.GetInterfaceCount(), 0);
}

TEST_F(Adb, DataGoesThroughTheRawEntryPointsOnChannelTwoOnly)
{
    // Plugged only once the library runs, so the arrival waited for is this plug's and no removal
    // can follow it.
    Unplug("droid");
    StartLibrary();
    Plug("droid", "ehci0:2");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_app->Received(WM_QTK_DEVICE_ARRIVAL).size() >= 1; },
                                       testsupport::kEventBoundMs));
    EXPECT_EQ(m_app->Received(WM_QTK_DEVICE_ARRIVAL)[0].lParam, QTK_INTF_ADB);
    QTKHandle adb = QTK_INVALID_HANDLE;
    ASSERT_EQ(QTKFindInterfaceHandle(0, "ADB Interface", &adb), QTK_OK);
    auto phone = std::dynamic_pointer_cast<SimAdbEndpoint>(m_api->EndpointOf(m_first.GetString()));
    ASSERT_TRUE(phone);

    BYTE reply[64] = {};
    DWORD length = sizeof(reply);
    EXPECT_EQ(QTKReadData(0, adb, 4, reply, &length, 200), QTK_ERR_READ_FAILED);
    length = 4;
    EXPECT_EQ(QTKWriteData(0, adb, 4, reinterpret_cast<const BYTE*>("CNXN"), &length, 200), QTK_ERR_WRITE_FAILED);
    EXPECT_TRUE(phone->Written().empty());

    length = 4;
    EXPECT_EQ(QTKWriteData(0, adb, 2, reinterpret_cast<const BYTE*>("CNXN"), &length, 200), QTK_OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(phone->Written(), std::vector<Bytes>{Bytes({'C', 'N', 'X', 'N'})});
    length = sizeof(reply);
    EXPECT_EQ(QTKReadData(0, adb, 2, reply, &length, 200), QTK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), "OKAY");
    // Nothing more to read: the driver gives up after the time-out.
    length = sizeof(reply);
    EXPECT_EQ(QTKReadData(0, adb, 2, reply, &length, 100), QTK_ERR_READ_FAILED);

    std::uint32_t info[2] = {};
    QTKDeviceId id = 0;
    EXPECT_EQ(QTKGetDevConnectivityInfo(&id, info), QTK_OK);
    EXPECT_EQ(info[0], static_cast<std::uint32_t>(QTK_SESSION_ADB));
}

}  // namespace
