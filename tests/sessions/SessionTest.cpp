// The session interface: identity, interface lookups, removal, descriptor bytes and the destructor's
// DIAG clean-up.
#include "phonelib/core/QTKSettings.h"
#include "tests/sessions/TestSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsessions;

namespace {

// Checks the base session's defaults and neutral answers, then the interface records that a
// session keeps: finding them by link, description, handle or type, closing and removing them, and
// reading their descriptor bytes. The later tests cover the failure codes of the device queries,
// the clean-up in the destructor and the protocol taken from the settings. Most calls that return
// a number answer 0 for success, but RemoveInterfaceByName returns the removed type, so there 0
// means that nothing was removed. The settings path is shared by the whole process and must be put
// back after use.
TEST(Session, NewSessionHasTheNeutralIdentity)
{
    CQTKSession s;
    EXPECT_EQ(s.GetDeviceId(), 255);
    EXPECT_EQ(s.GetTCIProtocol(), 255);
    EXPECT_EQ(s.GetTCMDIndex(), 8);
    EXPECT_EQ(s.GetSessionType(), 0);
    EXPECT_EQ(s.GetKind(), -1);
    EXPECT_EQ(s.IsInitialized(), 1);
    EXPECT_EQ(s.GetConnectionKind(), 0);
    EXPECT_FALSE(s.IsTCMDIndexConfirmed());
    EXPECT_FALSE(s.IsInTrash());
    // Starts with nonzero values to show that the call writes both elements.
    std::uint32_t info[2] = {9, 9};
    EXPECT_EQ(s.GetDevConnectivityInfo(0, info), 0);
    EXPECT_EQ(info[0], 0u);
    EXPECT_EQ(info[1], 0u);
}

// Each field gets a different value, so two that were swapped on the way in would be noticed.
TEST(Session, InitializeTakesTheArrivalRecord)
{
    QTKDeviceSessionInfo info;
    info.TID = "1.4.2";
    info.productId = "pid_4902";
    info.deviceId = 12;
    info.sessionType = QTK_SESSION_MODEM;
    info.product = "Phone";
    info.configuration = "Modem Config";
    CQTKSession s;
    EXPECT_EQ(s.Initialize(info), 0);
    EXPECT_EQ(s.GetTID(), "1.4.2");
    EXPECT_EQ(s.GetPID(), "pid_4902");
    EXPECT_EQ(s.GetDeviceId(), 12);
    EXPECT_EQ(s.GetSessionType(), QTK_SESSION_MODEM);
    EXPECT_EQ(s.GetProductString(), "Phone");
    EXPECT_EQ(s.GetConfigurationString(), "Modem Config");
}

// A result that looks like success does not mean that the base class did anything: AddInterface
// returns 0, yet the count stays 0 and closing the same interface gives 75.
TEST(Session, BaseOperationsAnswerNeutrally)
{
    CQTKSession s;
    DWORD length = 4;
    BYTE buffer[9] = {};
    EXPECT_EQ(s.AddInterface("\\\\?\\usb#x", "Corvalin Flash"), 0);
    EXPECT_EQ(s.GetInterfaceCount(), 0);
    EXPECT_EQ(s.CloseInterface("Corvalin Flash"), 75);
    EXPECT_FALSE(s.RemoveAllInterfaces());
    EXPECT_TRUE(s.SwitchMode(1, "x"));
    EXPECT_EQ(s.ReadData(1, 2, buffer, length, 10, 0), 64);
    EXPECT_FALSE(s.WriteData(1, 2, buffer, length, 10));
    EXPECT_FALSE(s.GetInterfaceDescriptor(1, buffer));
    EXPECT_FALSE(s.GetInterfaceDescriptor("x", buffer, 0));
    EXPECT_EQ(s.WaitforDevice(0, 0), 2);
    EXPECT_EQ(s.ResumeScanningDevice(0, 0), 1);
    EXPECT_EQ(s.SuspendScanningDevice(0), 1);
    EXPECT_EQ(s.TestModem(1), 0);
    EXPECT_FALSE(s.IsModemValid(1));
    EXPECT_FALSE(s.ActiveDiagMode("QC Interface"));
    EXPECT_EQ(s.SendFlashCommand(), 1);  // neither a test-command nor a QC interface
}

TEST(Session, BusyFlag)
{
    CQTKSession s;
    EXPECT_FALSE(s.IsBusy());
    s.SetBusy();
    EXPECT_TRUE(s.IsBusy());
    s.ClearBusy();
    EXPECT_FALSE(s.IsBusy());
}

// Four records with different links, descriptions and types, and the handle of each kept, so that
// a lookup that hits the wrong record returns a recognisably wrong handle.
class SessionWithInterfaces : public ::testing::Test {
public:
    void SetUp() override
    {
        tc = s.Add("\\\\?\\usb#vid_22b8&pid_4902&mi_08#tc", "Corvalin Test Command");
        boot = s.Add("\\\\?\\usb#vid_22b8&pid_4902&mi_01#boot", "Corvalin Boot");
        flash = s.Add("\\\\?\\usb#vid_22b8&pid_4902&mi_02#flash", "Corvalin Flash");
        undefined = s.Add("\\\\?\\usb#vid_22b8&pid_4902&mi_03#odd", "Odd", QTK_INTF_UNDEFINED);
    }
    TestSession s{3};
    QTKHandle tc = 0, boot = 0, flash = 0, undefined = 0;
};

// Underscores in the name count as spaces. Any name that begins with "Corvalin Boot" gives the
// boot interface, so "Corvalin_Boot_Anything" matches while "Corvalin Boo" is too short. Other
// names must match the description exactly, including case and trailing spaces; an empty name
// finds nothing.
TEST_F(SessionWithInterfaces, FindInterfaceHandleTakesUnderscoresAndAnyBootName)
{
    struct Case {
        const char* name;
        QTKHandle SessionWithInterfaces::*expected;
    };
    const Case cases[] = {
        {"Corvalin_Test_Command", &SessionWithInterfaces::tc},
        {"Corvalin Test Command", &SessionWithInterfaces::tc},
        {"Corvalin Boot", &SessionWithInterfaces::boot},
        {"Corvalin Boot Loader", &SessionWithInterfaces::boot},
        {"Corvalin_Boot_Anything", &SessionWithInterfaces::boot},
        {"Corvalin_Flash", &SessionWithInterfaces::flash},
    };
    for (const Case& c : cases) EXPECT_EQ(s.FindInterfaceHandle(c.name), this->*c.expected) << c.name;
    for (const char* absent : {"corvalin test command", "Corvalin Boo", "Corvalin Flash ", ""})
        EXPECT_EQ(s.FindInterfaceHandle(absent), QTK_INVALID_HANDLE) << absent;
    EXPECT_EQ(CQTKSession().FindInterfaceHandle("Corvalin Flash"), QTK_INVALID_HANDLE);
}

// The lookups that fill a record return 0 when found and 1 when not, whereas GetHandleByType
// reports a miss through the invalid handle.
TEST_F(SessionWithInterfaces, LookupsByLinkHandleAndType)
{
    CQTKInterfaceInfo info;
    EXPECT_EQ(s.GetInterfaceByName("\\\\?\\USB#VID_22B8&PID_4902&MI_02#FLASH", info), 0);  // link ignores case
    EXPECT_EQ(info.m_handle, flash);
    EXPECT_EQ(s.GetInterfaceByHandle(tc, info), 0);
    EXPECT_EQ(info.m_description, "Corvalin Test Command");
    EXPECT_EQ(s.GetInterfaceByType(QTK_INTF_BOOT, info), 0);
    EXPECT_EQ(info.m_handle, boot);
    EXPECT_EQ(s.GetInterfaceByName("\\\\?\\usb#other", info), 1);
    EXPECT_EQ(s.GetInterfaceByHandle(12345, info), 1);
    // Type 0 never matches, although a record of type 0 exists.
    EXPECT_EQ(s.GetInterfaceByType(QTK_INTF_UNDEFINED, info), 1);
    EXPECT_EQ(s.GetHandleByType(QTK_INTF_UNDEFINED), QTK_INVALID_HANDLE);
    EXPECT_EQ(s.GetHandleByType(QTK_INTF_FLASH), flash);
    EXPECT_EQ(s.GetHandleByType(QTK_INTF_QC), QTK_INVALID_HANDLE);
    EXPECT_TRUE(s.HasInterface("\\\\?\\usb#vid_22b8&pid_4902&mi_08#TC"));
    EXPECT_FALSE(s.HasInterface("\\\\?\\usb#nothing"));

    CQTKInterfaceInfoArray all;
    EXPECT_EQ(s.GetAllInterface(all), 0);
    // The record of undefined type is counted and copied like the others; only the lookups by type
    // pass it over.
    EXPECT_EQ(all.GetSize(), 4);
    EXPECT_EQ(s.GetInterfaceCount(), 4);
}

TEST_F(SessionWithInterfaces, RemoveInterfaceByNameClosesAndRemovesOnlyTheNamedRecord)
{
    // A value that no record has, to show that a miss sets the type to 0 and does not leave it
    // alone.
    QTKInterfaceType type = 99;
    EXPECT_EQ(s.RemoveInterfaceByName("\\\\?\\usb#absent", type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(s.GetInterfaceCount(), 4);

    ASSERT_TRUE(HandleIsOpen(flash));
    // The type comes back both as the result and in the argument. The link differs in case from
    // the stored one and still matches.
    EXPECT_EQ(s.RemoveInterfaceByName("\\\\?\\USB#vid_22b8&pid_4902&mi_02#flash", type), QTK_INTF_FLASH);
    EXPECT_EQ(type, QTK_INTF_FLASH);
    EXPECT_FALSE(HandleIsOpen(flash));
    EXPECT_EQ(s.GetInterfaceCount(), 3);
    EXPECT_EQ(s.GetHandleByType(QTK_INTF_FLASH), QTK_INVALID_HANDLE);
    EXPECT_TRUE(HandleIsOpen(tc));
}

// `info` is a copy, but closing it must also reset the handle in the session's own record.
// Otherwise later lookups would hand out a closed handle, which the system may give to another
// object.
TEST_F(SessionWithInterfaces, CloseInterfaceHandleKeepsTheRecord)
{
    CQTKInterfaceInfo info;
    ASSERT_EQ(s.GetInterfaceByHandle(boot, info), 0);
    s.CloseInterfaceHandle(info);
    EXPECT_FALSE(HandleIsOpen(boot));
    EXPECT_EQ(s.GetInterfaceCount(), 4);
    // The old handle no longer finds the record, while the type still does.
    EXPECT_EQ(s.GetInterfaceByHandle(boot, info), 1);
    EXPECT_EQ(s.GetInterfaceByType(QTK_INTF_BOOT, info), 0);
    EXPECT_EQ(info.m_handle, QTK_INVALID_HANDLE);
}

// Without interfaces the call returns 76, but it empties the array first, so a caller that ignores
// the code does not go on with old records.
TEST(Session, GetAllInterfaceOfAnEmptySessionEmptiesTheCallersArray)
{
    CQTKSession s;
    CQTKInterfaceInfoArray all;
    all.Add(CQTKInterfaceInfo("x", "y", 1, 2));
    EXPECT_EQ(s.GetAllInterface(all), 76);
    EXPECT_TRUE(all.IsEmpty());
}

// Indexes 0 to 6 stand for interface number, alternate setting, endpoint count, class, subclass,
// protocol and string index. All seven values differ, so reading a neighbouring field is noticed.
TEST(Session, DescriptorValuesByIndex)
{
    TestSession s(1);
    const QTKHandle h = reinterpret_cast<QTKHandle>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    CQTKInterfaceInfo info("\\\\?\\usb#a", "Corvalin Flash", h, QTK_INTF_FLASH);
    info.m_interfaceNumber = 2;
    info.m_alternateSetting = 1;
    info.m_numEndpoints = 3;
    info.m_interfaceClass = 0xFF;
    info.m_interfaceSubClass = 0x42;
    info.m_interfaceProtocol = 0x01;
    info.m_stringIndex = 5;
    s.AddRecord(info);
    const BYTE expected[] = {2, 1, 3, 0xFF, 0x42, 0x01, 5};
    for (int i = 0; i < 7; ++i) {
        BYTE value = 0;
        EXPECT_EQ(s.GetInterfaceDescriptorValue(h, i, value), 0) << i;
        EXPECT_EQ(value, expected[i]) << i;
    }
    // An index outside 0 to 6 gives 4 and a handle without a record gives 75; the caller's byte is
    // left alone in both cases.
    BYTE value = 0xAA;
    EXPECT_EQ(s.GetInterfaceDescriptorValue(h, 7, value), 4);
    EXPECT_EQ(s.GetInterfaceDescriptorValue(h, -1, value), 4);
    EXPECT_EQ(s.GetInterfaceDescriptorValue(h + 4, 0, value), 75);
    EXPECT_EQ(value, 0xAA);
}

// One thread keeps adding and removing a record while this one reads the endpoint count of
// another, which must be 2 on every read. The stable record is found by its invalid handle.
TEST(Session, DescriptorValuesStayConsistentWhileRecordsComeAndGo)
{
    TestSession s(1);
    CQTKInterfaceInfo stable("\\\\?\\usb#stable", "Corvalin Flash", QTK_INVALID_HANDLE, QTK_INTF_FLASH);
    stable.m_numEndpoints = 2;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            QTKHandle h = s.Add("\\\\?\\usb#churn", "Corvalin Boot");
            QTKInterfaceType t = 0;
            (void)h;
            s.RemoveInterfaceByName("\\\\?\\usb#churn", t);
        }
    });
    // Added once the other thread may already be running, so the churning record can stand before
    // it and shift its position when removed.
    s.AddRecord(stable);
    // Mismatches are counted so that a fault gives one failure and not thousands.
    int wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        BYTE value = 0;
        if (s.GetInterfaceDescriptorValue(QTK_INVALID_HANDLE, 2, value) != 0 || value != 2) ++wrong;
    }
    // The thread uses `s` and `stop` by reference and must be joined before they go out of scope.
    stop = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
}

// Three ways to fail: no record with that description gives 1, a record with an empty link gives
// 76, and a link that leads to no device gives some other nonzero result or one of these. The
// caller's name is kept throughout.
TEST(Session, ComPortNameOfAnAbsentOrUnreadableInterfaceFailsAndKeepsTheName)
{
    TestSession s(4, QTK_SESSION_MODEM);
    CString name = "unchanged";
    EXPECT_EQ(s.GetComPortName(name, "Corvalin Communication Interface"), 1);
    EXPECT_EQ(name, "unchanged");

    s.AddRecord(CQTKInterfaceInfo("", "Corvalin Communication Interface", QTK_INVALID_HANDLE, QTK_INTF_COMMUNICATION));
    EXPECT_EQ(s.GetComPortName(name, "Corvalin Communication Interface"), 76);

    TestSession withLink(5, QTK_SESSION_MODEM);
    withLink.AddRecord(CQTKInterfaceInfo("\\\\?\\usb#vid_22b8&pid_4902&mi_00#nowhere",
                                         "Corvalin Communication Interface", QTK_INVALID_HANDLE,
                                         QTK_INTF_COMMUNICATION));
    EXPECT_NE(withLink.GetComPortName(name, "Corvalin Communication Interface"), 0);
    EXPECT_EQ(name, "unchanged");
}

// The codes differ in meaning from those of GetComPortName: here 76 says that the session has no
// interfaces at all, and 75 that its record has no link.
TEST(Session, DeviceDescriptorNeedsAnInterfaceWithALink)
{
    QTKUSBDeviceDescriptor d{};
    TestSession none(1);
    EXPECT_EQ(none.GetUSBDeviceDescriptor(d), 76);
    TestSession noLink(2);
    noLink.AddRecord(CQTKInterfaceInfo("", "Corvalin Flash", QTK_INVALID_HANDLE, QTK_INTF_FLASH));
    EXPECT_EQ(noLink.GetUSBDeviceDescriptor(d), 75);
    TestSession gone(3);
    gone.AddRecord(CQTKInterfaceInfo("\\\\?\\usb#vid_22b8&pid_4902#nowhere", "Corvalin Flash", QTK_INVALID_HANDLE,
                                     QTK_INTF_FLASH));
    EXPECT_NE(gone.GetUSBDeviceDescriptor(d), 0);
}

// The fake must be in place before the first session is deleted, since it records the ids whose
// launcher is removed. Session 22 is not of the DIAG type and 23 is in the trash, so only 21 is
// reported.
TEST(Session, DestructorForgetsTheDiagLauncherOnlyOfALiveDiagSession)
{
    FakeDiag diag;
    delete new TestSession(21, QTK_SESSION_DIAG_MODEM);
    delete new TestSession(22, QTK_SESSION_MODEM);
    auto* parked = new TestSession(23, QTK_SESSION_DIAG_MODEM);
    parked->SetInTrash();  // its id may already belong to a newer phone
    delete parked;
    ASSERT_EQ(diag.removed.size(), 1u);
    EXPECT_EQ(diag.removed[0], 21);
}

// The key is the "pid_" part of the link, looked up in the TCMD_PROTOCOL section. The values 9 and
// 0 are taken over, while 10, -1 and a missing key leave 255. SetTCIProtocol also changes the
// caller's link to lower case, so the first link, written in capitals, still finds pid_4901.
TEST(Session, TCIProtocolComesFromTheProductIdsKey)
{
    testsupport::ScratchDir dir("tcmd");
    ASSERT_TRUE(testsupport::WriteFileText(
        dir.File("QTK.ini"), "[TCMD_PROTOCOL]\r\npid_4901=9\r\npid_4902=10\r\npid_4903=-1\r\npid_4904=0\r\n"));
    CQTKSettings::SetIniFilePath(dir.Path());
    struct Case {
        const char* link;
        int expected;
    };
    const Case cases[] = {
        {"\\\\?\\USB#VID_22B8&PID_4901&MI_08#X", 9},   {"\\\\?\\usb#vid_22b8&pid_4902&mi_08#x", 255},
        {"\\\\?\\usb#vid_22b8&pid_4903&mi_08#x", 255}, {"\\\\?\\usb#vid_22b8&pid_4904&mi_08#x", 0},
        {"\\\\?\\usb#vid_22b8&pid_4905&mi_08#x", 255},
    };
    for (const Case& c : cases) {
        CQTKSession s;
        CString link = c.link;
        s.SetTCIProtocol(link);
        EXPECT_EQ(s.GetTCIProtocol(), c.expected) << c.link;
        EXPECT_EQ(link, CString(c.link).MakeLower());
    }
    CQTKSettings::SetIniFilePath("");
}

}  // namespace
