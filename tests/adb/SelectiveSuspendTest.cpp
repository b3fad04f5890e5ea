// The selective-suspend session: one open handle per interface, a known interface only renamed, and
// every handle closed when its interfaces go; its arrival road names the interface itself.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/sessions/QTKUSBSSSession.h"
#include "tests/detection/LibraryFixture.h"

#include <string>

namespace {

// A phone with three selective-suspend interfaces (one node each).
const char* const kSuspend = R"(
[device sleeper]
vid = 3c1e
pid = 4b61
product = Corvalin Phone
[interface sleeper.0]
class = ff
string = Power
classes = selectivesuspend
[interface sleeper.1]
class = ff
classes = selectivesuspend
[interface sleeper.2]
class = ff
classes = selectivesuspend
)";

class SelectiveSuspend : public detectiontest::LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(kSuspend, &error)) << error;
        Plug("sleeper", "ehci0:2");
    }
};

TEST_F(SelectiveSuspend, InterfacesStayOpenUntilTheyAreRemoved)
{
    CQTKUSBSSSession session;
    for (const char* mi : {"mi_00", "mi_01", "mi_02"})
        EXPECT_EQ(session.AddInterface(LinkOf("selectivesuspend", mi).c_str(), "Suspend"), QTK_INTF_SELECTIVE_SUSPEND);
    EXPECT_EQ(m_api->OpenHandleCount(), 3u);
    // A known link takes the new description and opens nothing.
    const CString first = LinkOf("selectivesuspend", "mi_00").c_str();
    EXPECT_EQ(session.AddInterface(first, "Renamed"), QTK_INTF_SELECTIVE_SUSPEND);
    EXPECT_EQ(m_api->OpenHandleCount(), 3u);
    EXPECT_NE(session.FindInterfaceHandle("Renamed"), QTK_INVALID_HANDLE);
    EXPECT_EQ(session.CloseInterface("renamed"), QTK_OK);
    EXPECT_EQ(m_api->OpenHandleCount(), 2u);
    EXPECT_TRUE(session.RemoveAllInterfaces());
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
    EXPECT_EQ(session.GetInterfaceCount(), 0);
}

TEST_F(SelectiveSuspend, TheArrivalIsNamedAsTheSelectiveSuspendInterface)
{
    // Plugged only once the library runs, so the arrival waited for is this plug's and no removal
    // can follow it.
    Unplug("sleeper");
    StartLibrary();
    Plug("sleeper", "ehci0:2");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_app->Received(WM_QTK_DEVICE_ARRIVAL).empty(); },
                                       testsupport::kEventBoundMs));
    EXPECT_EQ(m_app->Received(WM_QTK_DEVICE_ARRIVAL)[0].lParam, QTK_INTF_SELECTIVE_SUSPEND);
    QTKHandle h = QTK_INVALID_HANDLE;
    EXPECT_EQ(QTKFindInterfaceHandle(0, "Corvalin Selective Suspend Interface", &h), QTK_OK);
    EXPECT_NE(h, QTK_INVALID_HANDLE);
}

}  // namespace
