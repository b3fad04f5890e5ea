// Device services: interface handles with the switch-and-wait, interface lists, product ids,
// interface events, queued device changes and reads that race a removal.
#include "tests/arrival/ArrivalFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"

#include <atomic>
#include <thread>

using namespace arrivaltest;
using testsessions::TestSession;

namespace {

// A phone whose flash command "succeeds" without the phone ever coming back in flash mode.
class FlashableSession : public TestSession {
public:
    using TestSession::TestSession;
    QTKResultCode SendFlashCommand() override
    {
        ++flashCommands;
        return 0;
    }
    std::atomic<int> flashCommands{0};
};

class Services : public ArrivalTest {};

TEST_F(Services, InterfaceHandleLookupsAndSwitches)
{
    WriteIni("[Configuration]\r\nInterfaceTimeout=200\r\n");
    auto* phone = new FlashableSession(1);
    ASSERT_EQ(mgr->InsertSession(phone), 0);
    QTKHandle tc = phone->Add("\\\\?\\usb#vid_3c1e&pid_4a02&mi_08#1", "Corvalin Test Command");
    QTKHandle h = 0;
    EXPECT_EQ(mgr->GetInterfaceHandle(1, "Corvalin_Test_Command", h), 0);
    EXPECT_EQ(h, tc);
    EXPECT_EQ(mgr->GetInterfaceHandle(7, "Corvalin_Test_Command", h), 7);
    EXPECT_EQ(mgr->GetInterfaceHandle(1, "Corvalin_Accessory", h), 2);  // no switch reaches it
    EXPECT_EQ(phone->flashCommands.load(), 0);

    // Flash mode: the flash command goes out, then the wait runs out.
    DWORD start = GetTickCount();
    EXPECT_EQ(mgr->GetInterfaceHandle(1, "Corvalin_Flash", h), 177);
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(phone->flashCommands.load(), 1);
    EXPECT_EQ(h, QTK_INVALID_HANDLE);
    EXPECT_FALSE(phone->IsBusy());

    // The flash interface arrives while the caller waits.
    WriteIni("[Configuration]\r\nInterfaceTimeout=5000\r\n");
    std::thread arrival([&] {
        Sleep(100);
        phone->Add("\\\\?\\usb#vid_3c1e&pid_4a10#2", "Corvalin Flash");
        mgr->CheckForInterfaceEvent(1, QTK_INTF_FLASH);
    });
    EXPECT_EQ(mgr->GetInterfaceHandle(1, "Corvalin_Flash", h), 0);
    arrival.join();
    EXPECT_NE(h, QTK_INVALID_HANDLE);

    // A session already in flash mode is never switched.
    auto* flash = new FlashableSession(2, QTK_SESSION_USB_FLASH);
    ASSERT_EQ(mgr->InsertSession(flash), 0);
    EXPECT_EQ(mgr->GetInterfaceHandle(2, "Corvalin_Test_Command", h), 75);
    EXPECT_EQ(flash->flashCommands.load(), 0);
}

TEST_F(Services, InterfaceListsAndProductIds)
{
    TestSession* phone = Insert(1);
    for (int i = 0; i < 5; ++i) phone->Add(CString::FormatS("\\\\?\\usb#x&mi_0%d#1", i), "Corvalin Test Command");
    QTKHandle handles[4] = {11, 12, 13, 14};
    CString names[4] = {"a", "b", "c", "d"};
    int count = 4;
    EXPECT_EQ(mgr->GetAllInterface(1, handles, names, count), 151);
    EXPECT_EQ(handles[0], 11);
    EXPECT_EQ(names[3], "d");
    EXPECT_EQ(count, 4);
    EXPECT_EQ(mgr->FindFlashInterface(1, handles, names, count), 76);  // none is a flash interface
    EXPECT_EQ(count, 0);

    struct Case {
        const char* link;
        QTKResultCode result;
        std::uint16_t pid;
    } cases[] = {
        {"\\\\?\\usb#vid_3c1e&pid_d123#1", 0, 0xd123},
        {"\\\\?\\usb#vid_3c1e&pid_4a02#1", 0, 0x4a02},
    };
    QTKDeviceId id = 20;
    for (const Case& c : cases) {
        auto* s = new TestSession(id);
        QTKDeviceSessionInfo info;
        info.deviceId = id;
        info.productId = CString(c.link).Mid(CString(c.link).Find("pid_"), 8);
        s->Initialize(info);
        ASSERT_EQ(mgr->InsertSession(s), 0);
        std::uint16_t pid = 0;
        EXPECT_EQ(mgr->GetUSBProductID(id, pid), c.result) << c.link;
        EXPECT_EQ(pid, c.pid) << c.link;
        ++id;
    }
    auto* bad = new TestSession(30);
    QTKDeviceSessionInfo info;
    info.deviceId = 30;
    info.productId = "pid_12zz";
    bad->Initialize(info);
    ASSERT_EQ(mgr->InsertSession(bad), 0);
    std::uint16_t pid = 0;
    EXPECT_EQ(mgr->GetUSBProductID(30, pid), 1);
    EXPECT_EQ(mgr->GetUSBProductID(31, pid), 7);
}

TEST_F(Services, InterfaceEventsAcceptDeviceIdsBelow2000)
{
    EXPECT_EQ(mgr->RegisterInterfaceForEvent(2000, QTK_INTF_FLASH), nullptr);
    EXPECT_EQ(mgr->RegisterInterfaceForEvent(5, QTK_INTF_UNDEFINED), nullptr);
    mgr->CheckForInterfaceEvent(2000, QTK_INTF_FLASH);
    EXPECT_NE(LogText().find("CQTKSessionMgr::CheckForInterfaceEvent - Invalid DeviceId"), std::string::npos);

    HANDLE event = mgr->RegisterInterfaceForEvent(1999, QTK_INTF_COMMUNICATION);
    ASSERT_NE(event, nullptr);
    mgr->CheckForInterfaceEvent(1999, QTK_INTF_MSD);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    mgr->CheckForInterfaceEvent(1999, QTK_INTF_COMMUNICATION);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // Re-arming returns the same event, cleared.
    EXPECT_EQ(mgr->RegisterInterfaceForEvent(1999, QTK_INTF_FLASH), event);
}

TEST_F(Services, ACallerWaitsForItsDeviceChangeBeyondItsOwnTimeout)
{
    WriteIni("[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=3\r\nMODEM_WAIT=400\r\n");
    // The phone's own modem, whose port never opens, is handled for a while before its removal.
    const CString present = PresentLink("r9v");
    CString tid;
    ASSERT_TRUE(CQTKDeviceIdMgr::GetInstance()->GetTIDForDevice(present, tid));
    TestSession* phone = Insert(5, QTK_SESSION_USB, tid.GetString());
    const CString link = "\\\\?\\usb#vid_3c1e&pid_4a05&mi_08#5#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";
    phone->Add(link, "Corvalin Test Command");
    QTKNotifyStruct busy{};
    busy.symbolicName = present.GetString();
    busy.interfaceClass = qtk::GUID_DEVINTERFACE_MODEM;
    ASSERT_TRUE(mgr->ProcessDeviceNotification(&busy, false, 0));

    QTKNotifyStruct removal{};
    removal.symbolicName = link.GetString();
    removal.event = 1;
    removal.wait = 1;
    removal.timeoutMs = 300;
    const DWORD start = GetTickCount();
    EXPECT_EQ(QTKNotifyOnDeviceChange(&removal), QTK_OK);
    EXPECT_GT(GetTickCount() - start, 300u);  // the removal waited behind its phone's modem, past its 300 ms
    EXPECT_EQ(mgr->GetSessionByDeviceId(5), nullptr);
}

TEST_F(Services, ProcessAndIgnoreWaitByTheirOwnTimeoutNotTheRecords)
{
    QTKSetInitMode(QTK_INITMODE_APPROVE);
    const CString present = PresentLink("r9v");
    QTKNotifyStruct again{};
    again.symbolicName = present.GetString();
    again.interfaceClass = qtk::GUID_R9V_DEVICE_INTERFACE;
    again.deviceId = 3;
    again.timeoutMs = 0;  // the record's own field; the call gives 5000
    const DWORD start = GetTickCount();
    // Ignored, so no handler takes it: the call's deadline is what lets the caller know it was seen.
    EXPECT_EQ(QTKIgnoreDevice(3, &again, 5000), QTK_OK);
    EXPECT_LT(GetTickCount() - start, 5000u);
    QTKSetInitMode(QTK_INITMODE_NORMAL);
}

TEST_F(Services, AHandleReachesOnlyTheSessionThatHoldsIt)
{
    TestSession* first = Insert(1, QTK_SESSION_USB, "0.1");
    QTKHandle own = first->Add("\\\\?\\usb#vid_3c1e&pid_4a02&mi_08#1", "Corvalin Test Command");
    TestSession* second = Insert(2, QTK_SESSION_USB, "0.2");
    QTKHandle foreign = second->Add("\\\\?\\usb#vid_3c1e&pid_4a03&mi_08#2", "Corvalin Test Command");
    BYTE buffer[8] = {};
    DWORD length = sizeof(buffer);
    EXPECT_EQ(QTKReadData(1, foreign, 2, buffer, &length, 100), QTK_ERR_DEVICE_NOT_FOUND);
    length = 1;
    EXPECT_EQ(QTKWriteData(1, foreign, 2, buffer, &length, 100), QTK_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(first->lastReadHandle.load(), QTK_INVALID_HANDLE);
    EXPECT_EQ(second->lastReadHandle.load(), QTK_INVALID_HANDLE);
    length = sizeof(buffer);
    EXPECT_EQ(QTKReadData(1, own, 2, buffer, &length, 100), QTK_OK);
    EXPECT_EQ(first->lastReadHandle.load(), own);
    EXPECT_NE(LogText().find("CQTKSessionMgr::ReadData - Handle"), std::string::npos);
}

TEST_F(Services, ImmediateRemovalsByDeviceId)
{
    EXPECT_FALSE(mgr->ProcessDeviceNotification(nullptr, true, 5000));

    // An immediate removal by device id: handled on the caller's thread, the session gone.
    bool destroyed = false;
    TestSession* phone = Insert(3);
    phone->destroyedFlag = &destroyed;
    QTKNotifyStruct removal{};
    removal.event = 1;
    removal.deviceId = 3;
    DWORD start = GetTickCount();
    EXPECT_TRUE(mgr->ProcessDeviceNotification(&removal, true, 5000));
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(mgr->GetSessionByDeviceId(3), nullptr);
    EXPECT_FALSE(mgr->ProcessDeviceNotification(&removal, true, 5000));
}

TEST_F(Services, ReleasingAPhoneDuringAReadNeitherCrashesNorHangs)
{
    mgr->GetSessionList().SetIdleWait(200);
    auto* phone = new testsessions::BlockingReadSession(4);
    ASSERT_EQ(mgr->InsertSession(phone), 0);
    phone->Add("\\\\?\\usb#vid_3c1e&pid_4a02&mi_08#4", "Corvalin Test Command");
    int before = testsessions::Stats().destroyedInUse.load();
    QTKResultCode readResult = 0;
    QTKHandle handle = phone->FindInterfaceHandle("Corvalin Test Command");
    std::thread reader([&] {
        BYTE buffer[8];
        DWORD length = sizeof(buffer);
        readResult = mgr->ReadData(4, handle, 2, buffer, length, 1000, 0);
    });
    ASSERT_TRUE(phone->entered.Lock(3000));
    EXPECT_EQ(mgr->ReleaseDevice(4), 0);  // waits for the reader, then parks the session
    EXPECT_EQ(mgr->GetSessionByDeviceId(4), nullptr);
    phone->release.SetEvent();
    reader.join();
    EXPECT_EQ(readResult, 64);
    EXPECT_EQ(testsessions::Stats().destroyedInUse.load(), before);
    BYTE buffer[8];
    DWORD length = sizeof(buffer);
    EXPECT_EQ(mgr->ReadData(4, handle, 2, buffer, length, 10, 0), 7);
}

}  // namespace
