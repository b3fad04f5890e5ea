// The modem session over real Wine COM ports bridged to the simulated modem; the phone's tree (and
// the PortName that names the port) comes from the simulated device backend.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "phonelib/sessions/QTKUSBMDMSession.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

std::string Env(const char* name)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset and empty both come back as "".
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Two phones, each with its modem (interface 2) on one of the bench's ports.
std::string TreeText(const std::string& answering, const std::string& silent)
{
    // Builds the scenario that SetUp loads. Both phones share the vendor id, so the product id is
    // what tells their links apart: 4a02 sits on the port that answers, 4a03 on the one that stays
    // silent.
    std::string text = "[controller ehci0]\nports = 6\n";
    const struct {
        const char* name;
        const char* pid;
        std::string com;
    } phones[] = {{"phone", "4a02", answering}, {"quiet", "4a03", silent}};
    for (const auto& p : phones) {
        text += std::string("[device ") + p.name + "]\nvid = 3c1e\npid = " + p.pid + "\nproduct = Corvalin Phone\n";
        text += std::string("[interface ") + p.name + ".0]\nclass = 0a\n";
        // Interface 2 carries the modem and comport classes; the first class is what ModemLink
        // lists by, and "com" ties the link to a real port of the bench.
        text += std::string("[interface ") + p.name + ".2]\nclass = 02\nsubclass = 02\nprotocol = 01\n" +
                "string = Corvalin Communication Interface\nendpoints = 81:int:16:8\nservice = cvlmdm\n" +
                "classes = modem, comport\ncom = " + p.com + "\n";
    }
    return text + "[events]\n0 = plug phone ehci0:1\n0 = plug quiet ehci0:2\n";
}

// Each test gets its own session, simulated device tree and settings folder. SetUp installs them
// for the whole process and TearDown takes them out again, so no test may keep a session or a link
// beyond its end.
class ModemSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("HALVANE_TEST_COM").empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        m_dir = std::make_unique<testsupport::ScratchDir>("modem");
        // Short port time-outs and probe waits keep the silent port's failure quick.
        WriteIni(
            "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
            "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n");
        // The settings path comes before the log is made, because the log's level and flushing
        // stand in the [CORE_LOGGING] section of that file.
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(TreeText(Env("HALVANE_TEST_COM"), Env("HALVANE_TEST_SILENT_COM")), &error))
            << error;
        // SetApi gets a plain pointer; m_api stays the owner and must outlive its use.
        platform::device::SetApi(m_api.get());
    }
    void TearDown() override
    {
        // The session goes first, while the device API, the log and the settings are still in
        // place. The API pointer is cleared before the object behind it is destroyed.
        m_session.reset();
        platform::device::SetApi(nullptr);
        m_api.reset();
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    void WriteIni(const std::string& extra)
    {
        // The vendor and logging sections are written on every call, so a test that calls this
        // again with its own sections keeps them but must repeat any other SetUp values it needs.
        ASSERT_TRUE(testsupport::WriteFileText(
            m_dir->File("QTK.ini"),
            "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra));
    }
    CString ModemLink(const char* pid)
    {
        // Asks for the present links of the modem class and returns the first that contains the
        // given text, such as "pid_4a02". With no match the result is empty, which callers can
        // check before they open it.
        GUID modem{};
        platform::device::sim::InterfaceClassByName("modem", modem);
        CStringArray links;
        qtk::usb::ListPresentInterfaces(modem, nullptr, links);
        for (const CString& link : links)
            if (link.Find(pid) >= 0) return link;
        return CString();
    }
    // Reads the whole file anew on each call, so text logged after the call needs another one.
    // Flush=1 in the settings serves these reads while the session is still running.
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    // Writes the command with the session and reads until a final result line. The modem answers from
    // another process through the bench's bridge: on a loaded machine that takes more than a read or two.
    std::string Exchange(QTKHandle handle, const std::string& command)
    {
        DWORD length = static_cast<DWORD>(command.size());
        EXPECT_TRUE(m_session->WriteData(handle, 2, reinterpret_cast<const BYTE*>(command.data()), length, 1000));
        EXPECT_EQ(length, command.size());
        std::string reply;
        // A modem that never sends a final line ends the loop here, and the caller gets whatever
        // came in until then.
        const ULONGLONG bound = GetTickCount64() + testsupport::kEventBoundMs;
        // The search covers the whole reply collected so far, since "OK\r\n" may arrive split over
        // two reads.
        while (reply.find("OK\r\n") == std::string::npos && reply.find("ERROR\r\n") == std::string::npos &&
               GetTickCount64() < bound) {
            BYTE buffer[64] = {};
            // ReadData takes the buffer size in this variable and leaves the count read in it, so
            // it is set again for every pass; after an empty read it would otherwise ask for 0
            // bytes.
            DWORD got = sizeof(buffer);
            // A read that times out with no data still gives QTK_OK and a count of 0, so the loop
            // simply tries again.
            EXPECT_EQ(m_session->ReadData(handle, 2, buffer, got, 1000, 16), QTK_OK);
            reply.append(reinterpret_cast<char*>(buffer), got);
        }
        return reply;
    }
    // Waits until the port holds at least count bytes that nobody read yet.
    static bool WaitUnread(QTKHandle handle, DWORD count)
    {
        return testsupport::PumpUntil(
            [&] {
                COMSTAT status{};
                DWORD errors = 0;
                // ClearCommError reports the queue length without taking bytes out, so the data is
                // still there for the code under test. The session's handle is used directly as
                // the Windows handle of the port.
                return ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &status) && status.cbInQue >= count;
            },
            testsupport::kEventBoundMs);
    }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    // Created with the fixture, before SetUp runs; the ports are opened later, by the AddInterface
    // calls in the tests.
    std::unique_ptr<CQTKUSBMDMSession> m_session = std::make_unique<CQTKUSBMDMSession>();
};

TEST_F(ModemSession, OpensThePortProbesWithATAndCarriesACommand)
{
    const CString link = ModemLink("pid_4a02");
    ASSERT_FALSE(link.IsEmpty());
    // The "\\\\.\\" prefix is the Windows device form of a port name; without it, names from COM10
    // up do not open.
    EXPECT_EQ(CQTKUSBMDMSession::PortPath(link, 0), "\\\\.\\" + CString(Env("HALVANE_TEST_COM").c_str()));
    ASSERT_EQ(m_session->AddInterface(link, "Corvalin Communication Interface"), QTK_INTF_COMMUNICATION);
    CQTKInterfaceInfo info;
    // The result is the position of the record, 0 for the first interface added. The record also
    // supplies the handle used below.
    ASSERT_EQ(m_session->GetInterfaceByName(link, info), 0);
    // Descriptor bytes from the parent hub's configuration descriptor.
    EXPECT_EQ(info.m_interfaceNumber, 2);
    EXPECT_EQ(info.m_interfaceClass, 0x02);
    EXPECT_EQ(info.m_interfaceSubClass, 0x02);
    EXPECT_EQ(info.m_interfaceProtocol, 0x01);
    // In USB descriptors a string index of 0 means that there is no string, so any other value
    // shows that the name was found.
    EXPECT_NE(info.m_stringIndex, 0);
    EXPECT_NE(Log().find("CQTKUSBMDMSession::GetStringDescriptor:Found index for interface"), std::string::npos);

    EXPECT_TRUE(m_session->IsModemValid(info.m_handle));
    EXPECT_NE(Exchange(info.m_handle, "AT\r").find("OK"), std::string::npos);
    EXPECT_NE(Exchange(info.m_handle, "AT+CGSN\r").find("490154203237518"), std::string::npos);
    const std::string log = Log();
    EXPECT_NE(log.find("|Tested Modem|--result: 1"), std::string::npos);
    EXPECT_NE(log.find("CQTKUSBMDMSession::WriteData - OK"), std::string::npos);

    // The same link again (any case) is not reopened.
    CString upper = link;
    upper.MakeUpper();
    // The known type comes back although nothing new is opened, and the count stays at 1 because
    // links are compared without regard to case.
    EXPECT_EQ(m_session->AddInterface(upper, "Corvalin Communication Interface"), QTK_INTF_COMMUNICATION);
    EXPECT_EQ(m_session->GetInterfaceCount(), 1);
    EXPECT_NE(Log().find("|iMDM| - Create interface handle error = "), std::string::npos);

    // Names are matched without regard to case too; once closed, the interface can no longer be
    // found by name.
    EXPECT_EQ(m_session->CloseInterface("corvalin communication interface"), QTK_OK);
    EXPECT_EQ(m_session->FindInterfaceHandle("Corvalin Communication Interface"), QTK_INVALID_HANDLE);
}

TEST_F(ModemSession, AtSessionRenamesTheCommunicationInterface)
{
    // Set before the interface is added, because AddInterface picks the type and the stored name
    // by it. The lookup below therefore uses the new name.
    m_session->SetSessionType(QTK_SESSION_AT_MODEM);
    const CString link = ModemLink("pid_4a02");
    EXPECT_EQ(m_session->AddInterface(link, "Corvalin Communication Interface"), QTK_INTF_AT_COMM);
    EXPECT_NE(m_session->FindInterfaceHandle("Corvalin AT Comm Interface"), QTK_INVALID_HANDLE);
    // TestModem on a QC interface would leave the flag clear; here the AT interface is probed once.
    EXPECT_EQ(m_session->TestModem(m_session->FindInterfaceHandle("Corvalin AT Comm Interface")), 1);
    EXPECT_TRUE(m_session->RemoveAllInterfaces());
    EXPECT_EQ(m_session->GetInterfaceCount(), 0);
    EXPECT_NE(Log().find("CQTKSession::Removing modem interface"), std::string::npos);
}

// The same link is added twice under different names: "QC Interface" gives a type that is not
// probed, "Corvalin Modem" one that is.
TEST_F(ModemSession, SilentPortFailsTheProbeWithinItsTimeouts)
{
    const CString link = ModemLink("pid_4a03");
    ASSERT_EQ(m_session->AddInterface(link, "QC Interface"), QTK_INTF_QC);
    QTKHandle qc = m_session->FindInterfaceHandle("QC Interface");
    // Not a modem interface: no probe, and the flag stays clear for a later one.
    EXPECT_EQ(m_session->TestModem(qc), 0);
    // A COM port can be open only once at a time, so the first handle has to go before the link is
    // added again.
    m_session->CloseAllInterfaces();

    ASSERT_EQ(m_session->AddInterface(link, "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    QTKHandle handle = m_session->FindInterfaceHandle("Corvalin Modem");
    // Timing starts after the port is open. The two probe reads take about 600 ms, which leaves
    // over two seconds for the waits, the write and the last read on a slow machine.
    const DWORD start = GetTickCount();
    const BYTE at[] = {'A', 'T', '\r'};
    DWORD length = sizeof(at);
    // Two probes of one 300 ms read each, then the write goes out all the same.
    EXPECT_TRUE(m_session->WriteData(handle, 2, at, length, 1000));
    BYTE buffer[32] = {};
    DWORD got = sizeof(buffer);
    EXPECT_EQ(m_session->ReadData(handle, 2, buffer, got, 1000, 16), QTK_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(GetTickCount() - start, 3000u);
    const std::string log = Log();
    EXPECT_NE(log.find("CQTKUSBMDMSession::IsModemValid - No data read in AT"), std::string::npos);
    EXPECT_NE(log.find("|Tested Modem|--result: 0"), std::string::npos);
    EXPECT_FALSE(m_session->IsInDiagMode("Corvalin Modem"));
    EXPECT_FALSE(m_session->ActiveDiagMode("Corvalin Modem"));
}

// Leaves most of one answer on the port and then sends another command. If the leftovers were not
// dropped, Exchange would stop at the old "OK\r\n" and return the tail of the IMEI as the answer
// to AT+CPAS.
TEST_F(ModemSession, WhatAnEarlierCommandLeftUnreadNeverAnswersTheNextOne)
{
    const CString link = ModemLink("pid_4a02");
    ASSERT_EQ(m_session->AddInterface(link, "Corvalin Communication Interface"), QTK_INTF_COMMUNICATION);
    QTKHandle handle = m_session->FindInterfaceHandle("Corvalin Communication Interface");
    const std::string imei = "AT+CGSN\r";
    DWORD length = static_cast<DWORD>(imei.size());
    ASSERT_TRUE(m_session->WriteData(handle, 2, reinterpret_cast<const BYTE*>(imei.data()), length, 1000));
    BYTE head[4] = {};
    DWORD got = sizeof(head);
    ASSERT_EQ(m_session->ReadData(handle, 2, head, got, 1000, 16), QTK_OK);
    // The rest of the answer ("\r\n<IMEI>\r\n\r\nOK\r\n") waits on the port.
    ASSERT_TRUE(WaitUnread(handle, 25 - got));
    const std::string reply = Exchange(handle, "AT+CPAS\r");
    EXPECT_NE(reply.find("+CPAS: 0"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("203237518"), std::string::npos) << reply;  // the IMEI's tail, left unread
}

TEST_F(ModemSession, RemovingTheInterfaceEndsAReadThatWaitsOnThePort)
{
    // Written before the port is opened. Interval and multiplier are 0, so the constant alone
    // counts and a read with no data lasts 8 seconds.
    WriteIni("[PID_SETTINGS]\r\npid_4a03=0,0,8000,2,1000\r\n");
    const CString link = ModemLink("pid_4a03");
    ASSERT_EQ(m_session->AddInterface(link, "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    QTKHandle handle = m_session->FindInterfaceHandle("Corvalin Modem");
    std::atomic<bool> inRead{false};
    std::atomic<DWORD> readEnded{0};
    std::thread reader([&] {
        BYTE buffer[64];
        DWORD got = sizeof(buffer);
        // Set just before the call, so it shows that the thread has started but not that the read
        // is waiting; the Sleep below covers that gap.
        inRead = true;
        m_session->ReadData(handle, 2, buffer, got, 8000, 16);
        readEnded = GetTickCount();
    });
    testsupport::PumpUntil([&] { return inRead.load(); }, testsupport::kEventBoundMs);
    Sleep(300);  // the read waits on the silent port now
    const DWORD removed = GetTickCount();
    QTKInterfaceType type = 0;
    m_session->RemoveInterfaceByName(link, type);
    reader.join();
    EXPECT_EQ(type, QTK_INTF_COMMUNICATION);
    // Both values are unsigned. A read that ended before the removal would make the difference
    // wrap to a huge number and fail the check, so this also proves that the read was still
    // waiting.
    EXPECT_LT(readEnded.load() - removed, 3000u);  // the port would hold it for 8 s
}

// The phone goes while the first write's probe retries a silent modem: the probe ends with the
// interface, and no probe begins on the closed port (a probe that had begun may fail on it).
TEST_F(ModemSession, RemovingTheInterfaceEndsTheModemProbe)
{
    // 1000 probes of 300 ms would take about five minutes, so a probe that ignored the removal
    // would hold up writer.join() for that long.
    WriteIni(
        "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
        "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=1000\r\nMODEM_WAIT=10\r\n");
    const CString link = ModemLink("pid_4a03");
    ASSERT_EQ(m_session->AddInterface(link, "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    QTKHandle handle = m_session->FindInterfaceHandle("Corvalin Modem");
    // The log goes on from earlier tests and runs: only this test's part counts.
    const size_t before = Log().size();
    auto since = [&] {
        const std::string log = Log();
        // substr throws when its start lies beyond the end, so a log that has not grown gives an
        // empty string.
        return log.size() > before ? log.substr(before) : std::string();
    };
    // Starts as true, so the false expected below can only come from WriteData.
    std::atomic<bool> written{true};
    std::thread writer([&] {
        const BYTE at[] = {'A', 'T', '\r'};
        DWORD length = sizeof(at);
        written = m_session->WriteData(handle, 2, at, length, 1000);
    });
    // The first "No data" line shows that the probe is under way, so the removal falls between or
    // during its retries. The result is kept and asserted only after the join, because leaving the
    // test with a joinable thread would end the process.
    const bool probing = testsupport::PumpUntil(
        [&] { return since().find("CQTKUSBMDMSession::IsModemValid - No data read in AT") != std::string::npos; },
        testsupport::kEventBoundMs);
    QTKInterfaceType type = 0;
    m_session->RemoveInterfaceByName(link, type);
    writer.join();
    const std::string log = since();
    ASSERT_TRUE(probing) << log;
    // Differs from the silent port above, where the write goes out after the failed probes: here
    // the port is gone, so the write must report failure.
    EXPECT_FALSE(written.load());
    EXPECT_NE(log.find("|Tested Modem|--result: 0"), std::string::npos) << log;
    EXPECT_LE(testsupport::Count(log, "CQTKUSBMDMSession::IsDeviceValid - Failed writing AT"), 1);
}

TEST_F(ModemSession, UnopenableLinkGivesNoRecordAndRetriesAreBounded)
{
    const DWORD start = GetTickCount();
    // No phone in the tree has product id 4a09, so there is no port to open. The retries must give
    // up within a second and leave no record behind.
    EXPECT_EQ(m_session->AddInterfaceWithRetry("\\\\?\\usb#vid_3c1e&pid_4a09&mi_02#x#{none}", "Corvalin Modem"),
              QTK_INTF_UNDEFINED);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(m_session->GetInterfaceCount(), 0);
    EXPECT_NE(Log().find("|MDM| - Interface undefined"), std::string::npos);
}

TEST_F(ModemSession, HubDescriptorWalkClosesTheHubAndStaysInsideTheReply)
{
    const CString link = ModemLink("pid_4a02");
    // Taken before the first walk, so that the later counts show whether each call closed the hub
    // again, on failure as well as on success.
    const size_t before = m_api->OpenHandleCount();
    BYTE d[9] = {};
    EXPECT_FALSE(m_session->GetInterfaceDescriptor(link, d, 7));  // no interface 7
    EXPECT_EQ(m_api->OpenHandleCount(), before);
    EXPECT_NE(Log().find("Unable to find Interface Descriptor"), std::string::npos);

    // A configuration descriptor that claims far more than the hub can return.
    platform::device::sim::SimDeviceSpec liar;
    liar.name = "liar";
    liar.vid = 0x3c1e;
    liar.pid = 0x4a05;
    liar.rawConfigurationDescriptor = {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50, 9, 4, 1, 0, 1, 2, 2, 1, 0};
    // The interface is listed so that the device gets a modem link for ModemLink to find; the walk
    // itself reads the raw bytes set above.
    auto& itf = liar.interfaces.emplace_back();
    itf.number = 2;
    itf.comPort = "COM250";
    platform::device::sim::InterfaceClassByName("modem", itf.classes.emplace_back());
    ASSERT_TRUE(m_api->DefineDevice(liar));
    // Ports 1 and 2 of the hub are taken by the two phones of the scenario.
    ASSERT_TRUE(m_api->Plug("liar", "ehci0:3"));
    // Interface 2 is not in the raw bytes, so the walk gets to the end of what the hub returned
    // and must stop there, whatever length is claimed. Interface 1 lies inside the reply and is
    // still found.
    EXPECT_FALSE(m_session->GetInterfaceDescriptor(ModemLink("pid_4a05"), d, 2));
    EXPECT_TRUE(m_session->GetInterfaceDescriptor(ModemLink("pid_4a05"), d, 1));
    EXPECT_EQ(m_api->OpenHandleCount(), before);
}

// Needs neither ports nor a device tree, since the product id is taken from the link text. Each of
// the five values is looked up on its own: first in the phone's entry, then in pid_default, then
// in the built-in values.
TEST(ModemTimeouts, FromPidSettingsWithPerTokenFallback)
{
    testsupport::ScratchDir dir("modemini");
    CQTKSettings::SetIniFilePath(dir.Path());
    const CString link = "\\\\?\\usb#vid_3c1e&pid_4a02&mi_02#6&1&0&0002#{x}";
    // The folder holds no QTK.ini yet, so all five are the built-in values.
    COMMTIMEOUTS t = CQTKUSBMDMSession::ReadTimeouts(link);
    EXPECT_EQ((std::vector<DWORD>{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                                  t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant}),
              (std::vector<DWORD>{100, 1, 2000, 2, 8000}));
    // Only two values are given: 50 and 2 replace 100 and 1, and the other three stay built-in.
    // The new file counts at the next call without setting the path again.
    ASSERT_TRUE(testsupport::WriteFileText(dir.File("QTK.ini"), "[PID_SETTINGS]\r\npid_4a02=50,2\r\n"));
    t = CQTKUSBMDMSession::ReadTimeouts(link);
    EXPECT_EQ((std::vector<DWORD>{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                                  t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant}),
              (std::vector<DWORD>{50, 2, 2000, 2, 8000}));
    ASSERT_TRUE(testsupport::WriteFileText(dir.File("QTK.ini"),
                                           "[PID_SETTINGS]\r\npid_4a02=50,2\r\npid_default=1,1,7,1,9\r\n"));
    t = CQTKUSBMDMSession::ReadTimeouts(link);
    // The phone's entry stops after two values, so the third and fifth come from pid_default, 7
    // and 9, instead of the built-in 2000 and 8000.
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 7u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 9u);
    // Clears the process-wide path before the folder object goes out of scope.
    CQTKSettings::SetIniFilePath(CString());
}

}  // namespace
