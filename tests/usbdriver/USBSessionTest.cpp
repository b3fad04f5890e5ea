// The USB driver session against the simulated driver interface: the exact requests on both
// channels, time-outs and cancels, descriptors, the interface list and its lock.
#include "phonelib/sessions/QTKUSBSession.h"
#include "tests/usbdriver/UsbDriverFixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace usbtest;
using platform::device::sim::SimAction;

// A phone with two interfaces, of which number 5 is the one backed by the simulated driver. The
// set.interface, set.class and set.subclass values are what that driver reports in its descriptor.
// The set.data line is a canned exchange in hex: writing "AT\r" on the data channel queues the
// answer "OK\r\n".
const char* const kPhone = R"(
[controller ehci0]
ports = 6
[device phone]
vid = 3c1e
pid = 4a02
product = Corvalin Phone
[interface phone.0]
class = 0a
[interface phone.5]
class = ff
subclass = 03
string = Corvalin Test Command
classes = r9v
kind = probe-driver
set.interface = 5
set.class = 0xFF
set.subclass = 3
set.data.41540d = 4f4b0d0a
[events]
0 = plug phone ehci0:1
)";

// Gives each test a session with the test-command interface already open. The link finds the
// device, the name given to AddInterface sets the type, and the same name then yields the handle
// that reads and writes take.
class USBSession : public UsbDriverTest {
protected:
    void SetUp() override
    {
        UsbDriverTest::SetUp();
        Load(kPhone);
        ASSERT_NE(m_driver, nullptr);
        m_link = Link("pid_4a02");
        ASSERT_EQ(m_session.AddInterface(m_link, "Corvalin Test Command"), QTK_INTF_TEST_COMMAND);
        m_handle = m_session.FindInterfaceHandle("Corvalin Test Command");
        ASSERT_NE(m_handle, QTK_INVALID_HANDLE);
    }
    CString m_link;
    CQTKUSBSession m_session;
    QTKHandle m_handle = QTK_INVALID_HANDLE;
};

TEST_F(USBSession, DataChannelWriteAndReadCarryTheExactBytes)
{
    const BYTE at[] = {'A', 'T', '\r'};
    // The length goes in as the number of bytes to send and comes back as the number sent, so it
    // has to be a variable that is set again for each call.
    DWORD length = sizeof(at);
    ASSERT_TRUE(m_session.WriteData(m_handle, 2, at, length, 1000));
    // The driver got {channel, length, data, pad}; the simulated driver checks the size is length + 6.
    EXPECT_EQ(m_driver->Written(2), std::vector<Bytes>{Bytes(at, at + 3)});
    EXPECT_EQ(length, 3u);  // the bytes that went out
    BYTE reply[16] = {};
    // The queued answer is the 4 bytes "OK\r\n". Asking for 3 takes "OK\r", and the next read,
    // with room for 16, returns just the "\n" that was left.
    DWORD got = 3;  // the count asked: the rest stays queued
    ASSERT_EQ(m_session.ReadData(m_handle, 2, reply, got, 1000, 16), QTK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got), "OK\r");
    got = sizeof(reply);
    ASSERT_EQ(m_session.ReadData(m_handle, 2, reply, got, 1000, 16), QTK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got), "\n");

    // 4096 bytes is the largest packet accepted; one byte more is refused.
    Bytes big(4096, 0x5A);
    length = 4096;
    EXPECT_TRUE(m_session.WriteData(m_handle, 3, big.data(), length, 1000));
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(m_driver->Written(3).back(), big);
    big.push_back(1);
    length = 4097;
    // Noted before the oversized write, so that an unchanged count proves the driver was not
    // asked.
    const unsigned calls = m_driver->Behaviour().Calls("write");
    EXPECT_FALSE(m_session.WriteData(m_handle, 3, big.data(), length, 1000));
    EXPECT_EQ(m_driver->Behaviour().Calls("write"), calls);  // refused without a driver call
}

TEST_F(USBSession, ControlChannelCarriesSetupPacketsAndCopiesOnlyWhatTheCallerHolds)
{
    // Makes the simulated driver queue the 3-byte reply when it receives the command 01 02.
    m_driver->AddCommandReply({0x01, 0x02}, {0xAA, 0xBB, 0xCC});
    // Send: vendor request 2 with the packet after the setup packet.
    BYTE send[] = {0x41, 2, 0, 0, 0, 0, 2, 0, 0x01, 0x02};
    DWORD length = sizeof(send);
    ASSERT_TRUE(m_session.WriteData(m_handle, 4, send, length, 1000));
    EXPECT_EQ(m_driver->Commands(), std::vector<Bytes>{Bytes({0x01, 0x02})});
    EXPECT_EQ(length, sizeof(send));  // every byte sent, not the control write's 5-byte reply
    // Poll: the reply announces one queued reply of 3 bytes.
    BYTE poll[4097] = {0xC1, 0, 0, 0, 0, 0, 8, 0};
    length = sizeof(poll);
    ASSERT_EQ(m_session.ReadData(m_handle, 4, poll, length, 1000, 16), QTK_OK);
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(Bytes(poll, poll + 4), (Bytes{0, 1, 0, 3}));
    // A caller with room for 9 bytes gets 9, though the fetch reply is longer.
    BYTE small[9 + 4] = {0xC1, 1, 1, 0, 0, 0, 0xFF, 0};
    small[9] = small[10] = small[11] = small[12] = 0xEE;  // guard bytes past the caller's length
    length = 9;
    ASSERT_EQ(m_session.ReadData(m_handle, 4, small, length, 1000, 16), QTK_OK);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(Bytes(small, small + 9), (Bytes{1, 0, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(Bytes(small + 9, small + 13), Bytes(4, 0xEE));
}

TEST_F(USBSession, RequestThatNeverCompletesTimesOutIsCancelledAndTheNextWorks)
{
    const std::pair<const char*, int> cases[] = {{"read", QTK_ERR_TIMEOUT}, {"control", QTK_ERR_TIMEOUT}};
    for (const auto& [op, expected] : cases) {
        // Call numbers start at 1, so Calls + 1 picks the very next call and leaves the one after
        // it to work normally.
        m_driver->Behaviour().Set(op, m_driver->Behaviour().Calls(op) + 1, SimAction::Never());
        // Starts with a setup packet because the control channel reads one from the buffer. The
        // data channel simply overwrites it.
        BYTE buffer[4097] = {0xC1, 0, 0, 0, 0, 0, 8, 0};
        DWORD length = 8;
        const int channel = std::string(op) == "control" ? 4 : 2;
        const DWORD start = GetTickCount();
        EXPECT_EQ(m_session.ReadData(m_handle, channel, buffer, length, 150, 16), expected) << op;
        // Ten times the 150 ms limit, so a slow machine passes but a wait without end does not.
        EXPECT_LT(GetTickCount() - start, 1500u);
        EXPECT_EQ(m_driver->WaitingReads(), 0u) << op;  // cancelled, nothing left pending
        // Fresh data for the follow-up read. Getting exactly these 2 bytes shows that the
        // cancelled request neither swallowed them nor blocked the handle.
        m_driver->QueueData(2, {7, 8});
        length = 8;
        EXPECT_EQ(m_session.ReadData(m_handle, 2, buffer, length, 1000, 16), QTK_OK) << op;
        EXPECT_EQ(length, 2u);
    }
    m_driver->Behaviour().Set("write", m_driver->Behaviour().Calls("write") + 1, SimAction::Never());
    const BYTE data[] = {1};
    DWORD length = 1;
    EXPECT_FALSE(m_session.WriteData(m_handle, 2, data, length, 150));
    // Set again because the failed call may have changed it.
    length = 1;
    EXPECT_TRUE(m_session.WriteData(m_handle, 2, data, length, 1000));
    const std::string log = Log();
    EXPECT_NE(log.find("CQTKUSBSession::ReadData - Timeout"), std::string::npos);
    EXPECT_NE(log.find("CQTKUSBSession::ReadData - Cancelling I/O operation"), std::string::npos);
    EXPECT_NE(log.find("CQTKUSBSession::WriteData - Timeout"), std::string::npos);
}

TEST_F(USBSession, DriverErrorsMapToTheirCodes)
{
    // A request can fail in two places: at once in DeviceIoControl, or later, as with the delay of
    // 50, when GetOverlappedResult collects it. The log line tells them apart. ERROR_CRC is 23,
    // logged as 0x17, and has a result code of its own; ERROR_GEN_FAILURE is 31, logged as 0x1f.
    struct Case {
        SimAction action;
        int expected;
        const char* line;
    } cases[] = {
        {SimAction::Fail(ERROR_CRC), QTK_ERR_CRC, "ReadData - DeviceIOControl error (0x17)"},
        {SimAction::Fail(ERROR_GEN_FAILURE), QTK_ERR_READ_FAILED, "ReadData - DeviceIOControl error (0x1f)"},
        {SimAction::Fail(ERROR_GEN_FAILURE, 50), QTK_ERR_READ_FAILED, "ReadData - GetOverlappedResult error (0x1f)"},
    };
    for (const Case& c : cases) {
        m_driver->Behaviour().Set("read", m_driver->Behaviour().Calls("read") + 1, c.action);
        BYTE buffer[8] = {};
        DWORD length = sizeof(buffer);
        EXPECT_EQ(m_session.ReadData(m_handle, 2, buffer, length, 1000, 16), c.expected) << c.line;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
    }
    m_driver->Behaviour().Set("write", m_driver->Behaviour().Calls("write") + 1, SimAction::Fail(ERROR_GEN_FAILURE));
    const BYTE data[] = {0xAB, 0x01};
    DWORD length = 2;
    EXPECT_FALSE(m_session.WriteData(m_handle, 2, data, length, 1000));
    // A failed write also dumps the packet in hex, so the log shows what was being sent.
    EXPECT_NE(Log().find("CQTKSession::DumpPacket - ab 01 "), std::string::npos);
}

TEST_F(USBSession, InterfaceRecordsDescriptorAndTestCommandIndex)
{
    CQTKInterfaceInfo info;
    ASSERT_EQ(m_session.GetInterfaceByName(m_link, info), 0);
    // These three values match the set.interface, set.class and set.subclass lines of kPhone.
    EXPECT_EQ(info.m_interfaceNumber, 5);
    EXPECT_EQ(info.m_interfaceClass, 0xFF);
    EXPECT_EQ(info.m_interfaceSubClass, 3);
    EXPECT_EQ(info.m_stringIndex, 0);
    CString link = m_link;
    m_session.SetTCIProtocol(link);
    // The index is the number of the test-command interface, 5, not its position in the list,
    // where it is the sole entry.
    EXPECT_EQ(m_session.GetTCMDIndex(), 5);
    EXPECT_NE(Log().find("CQTKUSBSession::SetTCIProtocol - TCMD index = 5"), std::string::npos);
    // The same link again (any case) is not reopened, and a second call leaves the index alone.
    CString upper = m_link;
    upper.MakeUpper();
    // The name "other" has no effect: the existing record is found by its link and its type is
    // returned.
    EXPECT_EQ(m_session.AddInterface(upper, "other"), QTK_INTF_TEST_COMMAND);
    EXPECT_EQ(m_session.GetInterfaceCount(), 1);
    m_session.ResetTCMDIndex();
    m_session.SetTCIProtocol(link);
    EXPECT_EQ(m_session.GetTCMDIndex(), TCMD_INDEX_NONE);
    // An unopenable link: no record, type 0.
    EXPECT_EQ(m_session.AddInterface("\\\\?\\usb#vid_3c1e&pid_4a02#none#{x}", "Corvalin Flash"), QTK_INTF_UNDEFINED);
    EXPECT_EQ(m_session.GetInterfaceCount(), 1);
    // Closing finds the interface by name in any case. It releases the handle, while the record
    // stays in the list until RemoveAllInterfaces.
    EXPECT_EQ(m_session.CloseInterface("corvalin test command"), QTK_OK);
    EXPECT_EQ(m_session.CloseInterface("nothing"), QTK_ERR_INTERFACE_NOT_FOUND);
    // Counted after the close, so an unchanged number below shows that the handle is not closed a
    // second time.
    const size_t open = m_api->OpenHandleCount();
    EXPECT_TRUE(m_session.RemoveAllInterfaces());
    EXPECT_EQ(m_session.GetInterfaceCount(), 0);
    EXPECT_EQ(m_api->OpenHandleCount(), open);  // the closed record had nothing left to close
}

// Exposes the interface lock so the test can hold it.
class LockableSession : public CQTKUSBSession {
public:
    // Returns a reference, so the test holds the very lock that the session's own methods take.
    CQTKCriticalSection& InterfaceLock() { return m_interfaceLock; }
};

TEST_F(USBSession, RemoveAllInterfacesWaitsForTheInterfaceLock)
{
    LockableSession s;
    ASSERT_NE(s.AddInterface(m_link, "Corvalin Test Command"), QTK_INTF_UNDEFINED);
    std::atomic<bool> done{false};
    // Taken before the thread starts; otherwise the remover could finish before the test holds the
    // lock.
    CQTKSingleLock hold(s.InterfaceLock());
    std::thread remover([&] {
        s.RemoveAllInterfaces();
        done = true;
    });
    // Gives the thread time to reach the lock. The checks that follow are EXPECTs, so a failure
    // still goes on to the join: leaving the function with the thread unjoined would end the
    // process.
    Sleep(100);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(s.GetInterfaceCount(), 1);  // the lock is recursive for this thread
    // Has to come before the join, which would otherwise wait for a thread that is itself waiting
    // for this lock.
    hold.unlock();
    remover.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(s.GetInterfaceCount(), 0);
}

}  // namespace
