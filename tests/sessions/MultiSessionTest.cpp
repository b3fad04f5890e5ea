// Composite sessions: several device nodes of one phone answering as one session.
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSessionList.h"
#include "tests/sessions/TestSessions.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsessions;

namespace {

const char kTcLink[] = "\\\\?\\usb#vid_22b8&pid_4902&mi_08#tc";
const char kFlashLink[] = "\\\\?\\usb#vid_22b8&pid_4902&mi_02#flash";
const char kModemLink[] = "\\\\?\\usb#vid_22b8&pid_4902&mi_00#modem";
const char kAdbLink[] = "\\\\?\\usb#vid_22b8&pid_4902&mi_05#adb";

// A phone in a composite mode: a USB driver node (test command, flash), a modem node and an ADB node.
class Composite : public ::testing::Test {
protected:
    void SetUp() override
    {
        usb = new TestSession(7, QTK_SESSION_USB, QTK_CONNECTION_USB, "1.3");
        usb->SetProductString("Corvalin Phone");
        usb->SetKind(0);
        tc = usb->Add(kTcLink, "Corvalin Test Command");
        flash = usb->Add(kFlashLink, "Corvalin Flash");
        usb->SetTCIProtocolNumber(4);
        modem = new TestSession(99, QTK_SESSION_MODEM, QTK_CONNECTION_USB, "9.9");
        modemHandle = modem->Add(kModemLink, "Corvalin Communication Interface");
        adb = new TestSession(98, QTK_SESSION_ADB, QTK_CONNECTION_NONE, "9.9");
        adbHandle = adb->Add(kAdbLink, "Corvalin ADB Interface", QTK_INTF_ADB);
        ASSERT_TRUE(multi.AddSession(usb));
        ASSERT_TRUE(multi.AddSession(modem));
        ASSERT_TRUE(multi.AddSession(adb));
    }

    CQTKMultiSession multi;
    TestSession* usb = nullptr;
    TestSession* modem = nullptr;
    TestSession* adb = nullptr;
    QTKHandle tc = 0, flash = 0, modemHandle = 0, adbHandle = 0;
};

TEST_F(Composite, TakesItsIdentityFromTheFirstNode)
{
    EXPECT_EQ(multi.GetSessionType(), QTK_SESSION_MULTI);
    EXPECT_EQ(multi.GetDeviceId(), 7);
    EXPECT_EQ(multi.GetTID(), "1.3");
    EXPECT_EQ(multi.GetProductString(), "Corvalin Phone");
    EXPECT_EQ(multi.GetKind(), 0);
    EXPECT_EQ(multi.GetSessionCount(), 3);
    CQTKSession* found = nullptr;
    EXPECT_TRUE(multi.GetSessionByType(QTK_SESSION_MODEM, &found));
    EXPECT_EQ(found, modem);
    EXPECT_FALSE(multi.GetSessionByType(QTK_SESSION_BLAN, &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(multi.GetSessionByType(QTK_SESSION_MODEM, nullptr));
}

TEST_F(Composite, RefusesNullAndASecondNodeOfOneType)
{
    EXPECT_FALSE(multi.AddSession(nullptr));
    TestSession another(7, QTK_SESSION_MODEM);
    EXPECT_FALSE(multi.AddSession(&another));
    EXPECT_EQ(multi.GetSessionCount(), 3);
}

TEST_F(Composite, AnswersLookupsForEveryNode)
{
    CQTKInterfaceInfo info;
    EXPECT_EQ(multi.GetInterfaceByHandle(modemHandle, info), 0);
    EXPECT_EQ(info.m_symbolicLink, kModemLink);
    EXPECT_EQ(multi.GetInterfaceByName(CString(kAdbLink).MakeUpper(), info), 0);
    EXPECT_EQ(info.m_handle, adbHandle);
    EXPECT_EQ(multi.GetInterfaceByType(QTK_INTF_FLASH, info), 0);
    EXPECT_EQ(info.m_handle, flash);
    EXPECT_EQ(multi.GetInterfaceByType(QTK_INTF_QC, info), 1);
    EXPECT_EQ(multi.GetHandleByType(QTK_INTF_COMMUNICATION), modemHandle);
    EXPECT_EQ(multi.FindInterfaceHandle("Corvalin_Test_Command"), tc);
    EXPECT_EQ(multi.FindInterfaceHandle("Corvalin Boot"), QTK_INVALID_HANDLE);
    EXPECT_TRUE(multi.HasInterface(kFlashLink));
    EXPECT_FALSE(multi.HasInterface("\\\\?\\usb#none"));
    EXPECT_EQ(multi.GetInterfaceCount(), 4);

    CQTKInterfaceInfoArray all;
    EXPECT_EQ(multi.GetAllInterface(all), 0);
    ASSERT_EQ(all.GetSize(), 4);
    EXPECT_EQ(all[0].m_handle, tc);
    EXPECT_EQ(all[2].m_handle, modemHandle);
    EXPECT_EQ(all[3].m_handle, adbHandle);
}

TEST_F(Composite, TestCommandSettingsComeFromTheTestCommandNode)
{
    EXPECT_EQ(multi.GetTCIProtocol(), 4);
    EXPECT_EQ(multi.GetConnectionKind(), QTK_CONNECTION_USB);
    EXPECT_EQ(multi.GetTCMDIndex(), 8);
    std::uint32_t info[2] = {0, 0};
    EXPECT_EQ(multi.GetDevConnectivityInfo(7, info), 0);
    EXPECT_EQ(info[0], static_cast<std::uint32_t>(1 | 5 | 2 | 12));
    EXPECT_EQ(info[1], 1u);
}

TEST_F(Composite, ReadsGoToTheNodeOfTheHandle)
{
    BYTE buffer[4] = {};
    DWORD length = sizeof(buffer);
    EXPECT_EQ(multi.ReadData(modemHandle, 2, buffer, length, 100, 0), 0);
    EXPECT_EQ(modem->lastReadHandle.load(), modemHandle);
    EXPECT_EQ(usb->lastReadHandle.load(), QTK_INVALID_HANDLE);
    EXPECT_EQ(multi.ReadData(12345, 2, buffer, length, 100, 0), 7);
    EXPECT_FALSE(multi.WriteData(12345, 2, buffer, length, 100));
    BYTE value = 0;
    EXPECT_EQ(multi.GetInterfaceDescriptorValue(12345, 0, value), 75);
    EXPECT_EQ(multi.GetInterfaceDescriptorValue(flash, 0, value), 0);
}

TEST_F(Composite, LosingTheLastInterfaceOfANodeDropsOnlyThatNode)
{
    bool modemGone = false;
    modem->destroyedFlag = &modemGone;
    QTKInterfaceType type = 0;
    EXPECT_EQ(multi.RemoveInterfaceByName(kModemLink, type), QTK_INTF_COMMUNICATION);
    EXPECT_TRUE(modemGone);
    EXPECT_EQ(multi.GetSessionCount(), 2);
    EXPECT_EQ(multi.GetDeviceId(), 7);
    EXPECT_EQ(multi.RemoveInterfaceByName(kFlashLink, type), QTK_INTF_FLASH);
    EXPECT_EQ(multi.GetSessionCount(), 2);  // the test-command interface remains
    EXPECT_EQ(multi.RemoveInterfaceByName("\\\\?\\usb#none", type), 0);
    EXPECT_EQ(type, 0);
}

TEST_F(Composite, ANodeWithoutInterfacesHidesNoneOfTheOthers)
{
    QTKInterfaceType type = 0;
    adb->RemoveInterfaceByName(kAdbLink, type);  // emptied behind the composite's back
    CQTKInterfaceInfoArray all;
    EXPECT_EQ(multi.GetAllInterface(all), 0);
    EXPECT_EQ(all.GetSize(), 3);
}

TEST(CompositeEmpty, LookupsAnswerNotFound)
{
    CQTKMultiSession multi;
    CQTKInterfaceInfo info;
    info.m_handle = 42;  // a stale record must not come back as found
    EXPECT_EQ(multi.GetInterfaceByHandle(42, info), 1);
    EXPECT_EQ(multi.GetInterfaceByName("\\\\?\\usb#a", info), 1);
    EXPECT_EQ(multi.GetInterfaceByType(QTK_INTF_FLASH, info), 1);
    QTKUSBDeviceDescriptor d{};
    EXPECT_EQ(multi.GetUSBDeviceDescriptor(d), 1);
    CQTKInterfaceInfoArray all;
    EXPECT_EQ(multi.GetAllInterface(all), 76);
    EXPECT_EQ(multi.GetTCMDIndex(), 8);
    EXPECT_EQ(multi.GetTCIProtocol(), 255);
    EXPECT_EQ(multi.GetConnectionKind(), 0);
    EXPECT_EQ(multi.GetHandleByType(QTK_INTF_FLASH), QTK_INVALID_HANDLE);
    EXPECT_EQ(multi.CloseInterface("Corvalin Flash"), 75);
    EXPECT_EQ(multi.TestModem(5), 0);
}

CQTKMultiSession* PhoneWithDiagModem()
{
    auto* multi = new CQTKMultiSession();
    auto* usb = new TestSession(7, QTK_SESSION_USB);
    usb->Add(kTcLink, "Corvalin Test Command");
    auto* diagModem = new TestSession(7, QTK_SESSION_DIAG_MODEM);
    diagModem->Add(kModemLink, "QC Interface");
    EXPECT_TRUE(multi->AddSession(usb));
    EXPECT_TRUE(multi->AddSession(diagModem));
    return multi;
}

TEST(CompositeInList, IsFoundByAnyNodesInterfaceAndParksItsNodesWithIt)
{
    FakeDiag diag;
    auto list = std::make_unique<CQTKSessionList>();
    list->SetIdleWait(1);
    CQTKMultiSession* multi = PhoneWithDiagModem();
    {
        CQTKSessionListIterator it(*list);
        ASSERT_TRUE(list->InsertAfter(it, multi));
    }
    {
        CQTKSessionListIterator user(*list);
        ASSERT_TRUE(user.FindByInterface(CString(kModemLink).MakeUpper(), true));
        EXPECT_EQ(user.GetSession(), multi);
        CQTKSessionListIterator it(*list);
        ASSERT_TRUE(it.FindByDeviceId(7, true));
        list->Delete(it);  // parked: `user` stands on it
        EXPECT_TRUE(multi->IsInTrash());
    }
    EXPECT_EQ(list->GetTrashCount(), 1);
    list.reset();
    EXPECT_TRUE(diag.removed.empty());  // device 7 may already be a newer phone

    delete PhoneWithDiagModem();  // a live composite does forget its DIAG launcher
    ASSERT_EQ(diag.removed.size(), 1u);
    EXPECT_EQ(diag.removed[0], 7);
}

}  // namespace
