// Session adoption and arrival announcements: composites, refusals, a composite that fails while a
// caller holds it, the AUTO_SWITCH rules.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

using namespace arrivaltest;
using testsessions::TestSession;

namespace {

QTKDeviceSessionInfo InfoAt(const char* tid, QTKDeviceId id, const char* configuration = "")
{
    QTKDeviceSessionInfo info;
    info.TID = tid;
    info.deviceId = id;
    info.configuration = configuration;
    return info;
}

class Adoption : public ArrivalTest {};

TEST_F(Adoption, DualConfigurationBecomesOneCompositeWithOneDeviceId)
{
    WriteIni("[DUAL_MODE]\r\nDual Config=1\r\n");
    QTKDeviceSessionInfo info = InfoAt("0.3", 4, "Dual Config");
    CQTKSession* composite = nullptr;
    auto* first = new TestSession(4, QTK_SESSION_USB, QTK_CONNECTION_USB, "0.3");
    ASSERT_EQ(mgr->AdoptSession(composite, first, info, true), 0);
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->GetSessionType(), QTK_SESSION_MULTI);

    // The second interface at that TID: the composite is found and its id reused, nothing allocated.
    CQTKDeviceNotification record;
    QTKDeviceSessionInfo second = InfoAt("0.3", QTK_NO_DEVICE_ID, "Dual Config");
    CQTKMultiSession* found = nullptr;
    bool needed = true;
    mgr->PreInterfaceEnumProcess(record, second, found, needed);
    EXPECT_EQ(found, composite);
    EXPECT_FALSE(needed);
    EXPECT_EQ(second.deviceId, 4);
    CQTKSession* into = found;
    ASSERT_EQ(mgr->AdoptSession(into, new TestSession(4, QTK_SESSION_DISK, QTK_CONNECTION_USB, "0.3"), second, false),
              0);
    EXPECT_EQ(static_cast<CQTKMultiSession*>(composite)->GetSessionCount(), 2);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    EXPECT_EQ(mgr->GetSessionByDeviceId(4), composite);
}

TEST_F(Adoption, SecondUsbSessionAtOneTidIsSafelyIgnored)
{
    Insert(2, QTK_SESSION_USB, "0.2");
    TestSession second(2, QTK_SESSION_USB, QTK_CONNECTION_USB, "0.2");
    QTKDeviceSessionInfo info = InfoAt("0.2", 2);
    CQTKSession* none = nullptr;
    EXPECT_EQ(mgr->AdoptSession(none, &second, info, false), 0);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    EXPECT_NE(LogText().find("|AdoptSession| - Safely ignored."), std::string::npos);
}

TEST_F(Adoption, PopulatedCompositeThatRefusesFailsAdoption)
{
    QTKDeviceSessionInfo info = InfoAt("0.4", 6);
    CQTKSession* composite = nullptr;
    ASSERT_EQ(mgr->AdoptSession(composite, new TestSession(6, QTK_SESSION_DISK, QTK_CONNECTION_USB, "0.4"), info, true),
              0);
    // A second disk session: the composite already holds one of that type.
    auto* refused = new TestSession(6, QTK_SESSION_DISK, QTK_CONNECTION_USB, "0.4");
    CQTKSession* none = nullptr;
    EXPECT_EQ(mgr->AdoptSession(none, refused, info, false), 1);
    EXPECT_EQ(static_cast<CQTKMultiSession*>(composite)->GetSessionCount(), 1);
    delete refused;  // still the caller's
}

TEST_F(Adoption, TwoPlainSessionsBecomeACompositeAndARefusalKeepsTheLiveOne)
{
    TestSession* live = Insert(3, QTK_SESSION_DISK, "0.5");
    live->Add("\\\\?\\usbstor#disk#1", "Corvalin MSD Interface");
    QTKDeviceSessionInfo info = InfoAt("0.5", 3);

    auto* same = new TestSession(3, QTK_SESSION_DISK, QTK_CONNECTION_USB, "0.5");
    CQTKSession* none = nullptr;
    EXPECT_EQ(mgr->AdoptSession(none, same, info, false), 1);
    EXPECT_EQ(mgr->GetSessionByDeviceId(3), live);
    delete same;

    CQTKSession* composite = nullptr;
    ASSERT_EQ(mgr->AdoptSession(composite, new TestSession(3, QTK_SESSION_PTP, QTK_CONNECTION_USB, "0.5"), info, false),
              0);
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->GetSessionType(), QTK_SESSION_MULTI);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    EXPECT_EQ(mgr->GetSessionByDeviceId(3), composite);
    EXPECT_EQ(static_cast<CQTKMultiSession*>(composite)->GetSessionCount(), 2);
    EXPECT_EQ(composite->GetInterfaceCount(), 1);  // the live session's interface went along
}

// A user of the live session (a command under way) holds its node while the phone's second interface
// arrives: the move into the composite waits for it, and meanwhile every lookup of the phone finds the
// live session's interfaces in the composite that is listed already.
TEST_F(Adoption, TheLiveInterfacesStayFoundWhileTheLiveSessionMovesIntoTheComposite)
{
    TestSession* live = Insert(7, QTK_SESSION_USB, "0.7");
    const QTKHandle handle = live->Add("\\\\?\\usb#vid_3c1e&pid_2d66&mi_00#1", "Corvalin Test Command");
    auto user = std::make_unique<CQTKSessionListIterator>(mgr->GetSessionList());
    ASSERT_TRUE(user->FindByDeviceId(7, true));
    QTKDeviceSessionInfo info = InfoAt("0.7", 7);
    CQTKSession* composite = nullptr;
    int adopted = -1;
    std::thread arrival([&] {
        adopted =
            mgr->AdoptSession(composite, new TestSession(7, QTK_SESSION_MODEM, QTK_CONNECTION_USB, "0.7"), info, false);
    });
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            CQTKSession* listed = mgr->GetSessionByDeviceId(7);
            return listed && listed->GetSessionType() == QTK_SESSION_MULTI;
        },
        testsupport::kEventBoundMs));
    QTKHandle found = QTK_INVALID_HANDLE;
    EXPECT_EQ(mgr->FindInterfaceHandle(7, "Corvalin Test Command", found), QTK_OK);
    EXPECT_EQ(found, handle);
    user.reset();
    arrival.join();
    ASSERT_EQ(adopted, 0);
    EXPECT_EQ(mgr->GetSessionList().GetCount(), 1);
    EXPECT_EQ(static_cast<CQTKMultiSession*>(composite)->GetSessionCount(), 2);
    EXPECT_EQ(mgr->FindInterfaceHandle(7, "Corvalin Test Command", found), QTK_OK);
    EXPECT_EQ(found, handle);
}

// Runs the handler on every line the core log writes while the object lives: the window gets each line
// by a send from the thread that logs it, so the handler runs while that thread waits in its log call.
class LogLineHook {
public:
    LogLineHook(testsupport::RecordingWindow& window, std::function<void(const std::string&)> handler)
        : m_window(window)
    {
        m_window.onMessage = [handler = std::move(handler)](UINT id, WPARAM wParam, LPARAM) {
            if (id == WM_QTK_LOG_CORE_MESSAGE) handler((*reinterpret_cast<QTKLogRecord**>(wParam))->text);
        };
        qtk::log::SetWindow(m_window.Handle());
    }
    ~LogLineHook()
    {
        qtk::log::SetWindow(nullptr);
        m_window.onMessage = nullptr;
    }
    LogLineHook(const LogLineHook&) = delete;
    LogLineHook& operator=(const LogLineHook&) = delete;

private:
    testsupport::RecordingWindow& m_window;
};

// The application gives the phone back (QTKReleaseDevice) while the phone's second interface arrives,
// and a caller finds the phone in the composite listed meanwhile: the live session has left its node,
// so the adoption fails. The composite, still in the caller's hands, stays with its node (parked on
// the trash list) instead of being freed under the caller.
TEST_F(Adoption, ACompositeThatFailsWhileACallerHoldsItStaysWithItsNode)
{
    // A line is sent by whichever thread logs first, so the hooks run in the arrival's log calls only
    // while nobody else logs: the device queue's thread, not needed here, ends first.
    CQTKSession::UnInitialize();
    CQTKSessionList& list = mgr->GetSessionList();
    TestSession* live = Insert(8, QTK_SESSION_USB, "0.8");
    live->Add("\\\\?\\usb#vid_3c1e&pid_2d66&mi_00#8", "Corvalin Test Command");
    std::atomic<QTKResultCode> released{-1};
    std::thread release;
    std::unique_ptr<CQTKSessionListIterator> caller;
    CQTKSession* held = nullptr;
    LogLineHook hook(*m_window, [&](const std::string& line) {
        if (line == "|AddSession| - type = (0x0005), multi size = (1)") {
            // The live session is going into the composite: the phone is given back now.
            release = std::thread([&] { released = mgr->ReleaseDevice(8); });
            testsupport::PumpUntil([&] { return list.GetCount() == 0; }, testsupport::kEventBoundMs);
        } else if (line == "|InsertSession| - type = (0x0001)") {
            // The composite is listed: a caller finds the phone in it and holds on past the idle wait.
            caller = std::make_unique<CQTKSessionListIterator>(list);
            if (caller->FindByDeviceId(8, true)) held = caller->GetSession();
            list.SetIdleWait(100);
        }
    });
    auto* second = new TestSession(8, QTK_SESSION_MODEM, QTK_CONNECTION_USB, "0.8");
    QTKDeviceSessionInfo info = InfoAt("0.8", 8);
    CQTKSession* composite = nullptr;
    std::atomic<int> adopted{-1};
    std::thread arrival([&] { adopted = mgr->AdoptSession(composite, second, info, false); });
    // Both threads log to this thread's window until they are done.
    testsupport::PumpUntil([&] { return adopted.load() != -1 && released.load() != -1; }, testsupport::kEventBoundMs);
    arrival.join();
    if (release.joinable()) release.join();

    EXPECT_EQ(released.load(), QTK_OK);
    ASSERT_EQ(adopted.load(), 1);
    delete second;  // refused: still the caller's
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(caller->GetSession(), held);
    EXPECT_EQ(held->GetSessionType(), QTK_SESSION_MULTI);
    EXPECT_TRUE(held->IsInTrash());
    EXPECT_EQ(held->GetInterfaceCount(), 0);  // the live session was given back
    EXPECT_EQ(list.GetCount(), 0);
    caller.reset();
}

class Announce : public ArrivalTest {};

TEST_F(Announce, ArrivalMessagesFollowTheSwitchRules)
{
    struct Case {
        std::int32_t switchMode;
        const char* autoSwitch;
        std::int32_t postIntermediate;
        QTKInterfaceType type;
        bool modemMessage;
        int posted;  // -1 nothing, else the announced type
    } cases[] = {
        {0, "", 0, QTK_INTF_COMMUNICATION, true, QTK_INTF_COMMUNICATION},
        {0, "MDM=1,17,8\r\n", 0, QTK_INTF_COMMUNICATION, true, QTK_INTF_COMMUNICATION},  // mode 0 never switches
        {0x10000000, "MDM=2\r\n", 0, QTK_INTF_COMMUNICATION, false, QTK_INTF_SWITCHED},
        {0x10000000, "MDM=1,17,8\r\n", 0, QTK_INTF_COMMUNICATION, true, -1},
        {0x10000000, "MDM=1,17,8\r\n", 1, QTK_INTF_COMMUNICATION, true, QTK_INTF_COMMUNICATION},
        {0x10000000, "MSD=2\r\n", 0, QTK_INTF_TEST_COMMAND, false, QTK_INTF_TEST_COMMAND},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        WriteIni("[Configuration]\r\nPostIntermediateIntf=" + std::to_string(c.postIntermediate) +
                 "\r\n[AUTO_SWITCH]\r\n" + c.autoSwitch);
        // A second start-up reads PostIntermediateIntf again and sets the default switch mode.
        ASSERT_EQ(CQTKSessionMgr::Initialize(0, c.switchMode, 0x20), 0);
        ASSERT_EQ(mgr->GetSwitchMode(9), c.switchMode);
        TestSession session(9);
        m_window->Clear();
        mgr->PostInterfaceArrival(c.type, &session, nullptr);
        auto modem = Got(WM_QTK_MDMDEVICE_ARRIVAL);
        auto plain = m_window->Received(WM_QTK_DEVICE_ARRIVAL);
        if (c.posted < 0) {
            EXPECT_TRUE(modem.empty() && plain.empty());
            continue;
        }
        auto& got = c.modemMessage ? modem : plain;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE((c.modemMessage ? plain : modem).empty());
        EXPECT_EQ(got[0].wParam, 9u);
        EXPECT_EQ(got[0].lParam, c.posted);
    }
}

}  // namespace
