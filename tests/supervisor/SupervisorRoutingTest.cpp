// Command routing through the supervisor: by device, handle and interface type to the launcher or the
// DIAG path, the starting results 7 and 54, the test-command protocol lookups and the refresh request.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"
#include "tests/sessions/TestSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace testsessions;

namespace {

class Routing : public ::testing::Test {
public:
    void SetUp() override { Start(QTK_INIT_NO_THREAD); }
    void TearDown() override { Stop(); }

    void Start(std::uint32_t flags)
    {
        ASSERT_EQ(CQTKSessionMgr::Initialize(flags, 0, QTK_DEVICEID_BY_TID), 0);
        ASSERT_EQ(CQTKSupervisor::Create(), 0);
        mgr = CQTKSessionMgr::GetInstance();
        sup = CQTKSupervisor::GetInstance();
        phone1 = Insert(1);
        tc1 = phone1->Add("\\\\?\\usb#vid_22b8&pid_4902&mi_08#1", "Corvalin Test Command");
        qc1 = phone1->Add("\\\\?\\usb#vid_22b8&pid_4902&mi_01#1", "QC Interface");
        phone1->SetTCIProtocolNumber(6);
        phone2 = Insert(2);
        tc2 = phone2->Add("\\\\?\\usb#vid_22b8&pid_4902&mi_08#2", "Corvalin Test Command");
    }
    void Stop()
    {
        CQTKSupervisor::UnInitialize();
        CQTKSessionMgr::UnInitialize();
        CQTKMsgDispatcher::Delete();
    }
    TestSession* Insert(QTKDeviceId id)
    {
        auto* s = new TestSession(id);
        CQTKSessionListIterator it(mgr->GetSessionList());
        EXPECT_TRUE(mgr->GetSessionList().InsertAfter(it, s));
        return s;
    }
    QTKResultCode Command(QTKDeviceId id, QTKHandle h)
    {
        const BYTE data[3] = {1, 2, 3};
        BYTE response[16] = {};
        int length = sizeof(response);
        return sup->SendCommand(id, h, "READ_IMEI", data, sizeof(data), response, &length, 5, 1);
    }
    QTKResultCode Raw(QTKDeviceId id, QTKHandle h)
    {
        const BYTE data[4] = {0x7E, 1, 2, 0x7E};
        BYTE response[16] = {};
        int length = sizeof(response);
        return sup->SendRawCommand(id, h, data, sizeof(data), response, &length, 500, 0);
    }

    CQTKSessionMgr* mgr = nullptr;
    CQTKSupervisor* sup = nullptr;
    TestSession* phone1 = nullptr;
    TestSession* phone2 = nullptr;
    QTKHandle tc1 = 0, qc1 = 0, tc2 = 0;
};

TEST_F(Routing, ResultsByDeviceHandleAndInterfaceType)
{
    struct Case {
        const char* what;
        QTKDeviceId device;
        QTKHandle Routing::*handle;
        QTKResultCode command;
        QTKResultCode raw;
    };
    const Case cases[] = {
        {"unknown device", 9, &Routing::tc1, 7, 54},
        {"another device's handle", 1, &Routing::tc2, 7, 54},
        // Reaches the launcher, which finds no test-command instance for the phone.
        {"test-command interface", 1, &Routing::tc1, 52, 52},
        {"second phone", 2, &Routing::tc2, 52, 52},
        // Type 21 goes to the DIAG path, which has no launcher for the device.
        {"QC interface, no DIAG path", 1, &Routing::qc1, 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.device, this->*c.handle), c.command) << c.what;
        EXPECT_EQ(Raw(c.device, this->*c.handle), c.raw) << c.what;
    }
    EXPECT_EQ(Command(1, 123456), 7);
    EXPECT_EQ(Raw(1, 123456), 54);
}

TEST_F(Routing, QCInterfaceGoesToTheDiagPathEvenWithALauncher)
{
    ASSERT_NE(sup->GetTCILauncher(), nullptr);
    FakeDiag diag;
    diag.answer = 169;
    EXPECT_EQ(Command(1, qc1), 169);
    EXPECT_EQ(Raw(1, qc1), 169);
    EXPECT_EQ(Command(1, tc1), 52);  // the other interfaces still go to the launcher
    ASSERT_EQ(diag.calls.size(), 2u);
    EXPECT_EQ(diag.calls[0].deviceId, 1);
    EXPECT_EQ(diag.calls[0].handle, qc1);
    EXPECT_EQ(diag.calls[0].command, "READ_IMEI");
    EXPECT_EQ(diag.calls[0].length, 3);
    EXPECT_FALSE(diag.calls[0].raw);
    EXPECT_TRUE(diag.calls[1].raw);
    EXPECT_EQ(diag.calls[1].length, 4);
}

TEST_F(Routing, WithoutASessionManagerNothingIsFound)
{
    CQTKSessionMgr::UnInitialize();
    EXPECT_EQ(Command(1, tc1), 7);
    EXPECT_EQ(Raw(1, tc1), 54);
    int protocol = 0;
    EXPECT_EQ(sup->GetTCIProtocol(1, &protocol), 114);
}

TEST_F(Routing, CommandsToOnePhoneWaitForItsCommandMutex)
{
    std::atomic<bool> done{false};
    std::thread caller;
    {
        CQTKMutexLock held(phone1->GetSessionMutex(), 0);
        ASSERT_TRUE(held);
        caller = std::thread([&] {
            EXPECT_EQ(Command(1, tc1), 52);
            done = true;
        });
        Sleep(150);
        EXPECT_FALSE(done.load());
        EXPECT_EQ(Command(2, tc2), 52);  // another phone is not held up
    }
    caller.join();
    EXPECT_TRUE(done.load());
}

TEST_F(Routing, TestCommandProtocolAndTableName)
{
    int protocol = 0;
    EXPECT_EQ(sup->GetTCIProtocol(1, nullptr), 4);
    EXPECT_EQ(sup->GetTCIProtocol(1, &protocol), 0);
    EXPECT_EQ(protocol, 6);
    EXPECT_EQ(sup->GetTCIProtocol(9, &protocol), 7);
    CString name = "stale";
    EXPECT_EQ(sup->GetTCITableName(1, name), 15);  // no test-command instance holds a table yet
    EXPECT_TRUE(name.IsEmpty());
}

TEST_F(Routing, FlashCommandUsesTheTestCommandInterfaceElseTheQCInterface)
{
    FakeDiag diag;
    EXPECT_EQ(phone1->SendFlashCommand(), 52);  // test-command interface, to the launcher
    EXPECT_TRUE(diag.calls.empty());

    TestSession* qcOnly = Insert(3);
    QTKHandle qc = qcOnly->Add("\\\\?\\usb#vid_22b8&pid_4902&mi_01#3", "QC Interface");
    EXPECT_EQ(qcOnly->SendFlashCommand(), 0);
    ASSERT_EQ(diag.calls.size(), 1u);
    EXPECT_EQ(diag.calls[0].command, "FLASH");
    EXPECT_EQ(diag.calls[0].handle, qc);
    EXPECT_EQ(diag.calls[0].deviceId, 3);
}

class Refresh : public Routing {
protected:
    void SetUp() override {}
    bool LibraryWindowGot(LPARAM deviceId)
    {
        return testsupport::PumpUntil(
            [&] {
                for (const auto& m : library.Received(WM_REFRESH_DEVICE_LIST))
                    if (m.wParam == 0 && m.lParam == deviceId) return true;
                return false;
            },
            testsupport::kEventBoundMs);
    }
    void RegisterWindows()
    {
        CQTKMsgDispatcher* d = CQTKMsgDispatcher::GetOrCreate();
        ASSERT_EQ(d->Register(library.Handle(), CQTKMsgDispatcher::LibraryGroup), 0);
        ASSERT_EQ(d->Register(application.Handle(), CQTKMsgDispatcher::ApplicationGroup), 0);
    }
    testsupport::RecordingWindow library;
    testsupport::RecordingWindow application;
};

TEST_F(Refresh, PostsToTheLibrarysOwnWindowsOnly)
{
    Start(0);
    RegisterWindows();
    EXPECT_EQ(sup->RefreshConnections(), 0);
    EXPECT_TRUE(LibraryWindowGot(0));
    EXPECT_EQ(sup->SendRefreshDeviceList(5), 0);
    EXPECT_TRUE(LibraryWindowGot(5));
    EXPECT_TRUE(application.Received(WM_REFRESH_DEVICE_LIST).empty());
}

TEST_F(Refresh, RefusedWhileTheLibraryRunsWithoutItsThreads)
{
    Start(QTK_INIT_NO_THREAD | QTK_INIT_SCAN_USB);
    RegisterWindows();
    EXPECT_EQ(sup->RefreshConnections(), 125);
    testsupport::PumpFor(150);
    EXPECT_TRUE(library.Received(WM_REFRESH_DEVICE_LIST).empty());
}

}  // namespace
