// The Orrik, Velmo and host-controller modem sessions over real Wine COM ports bridged to the
// simulated modem, the Orrik session's requests also over named pipes that never answer, and the
// factories making the variants for arriving phones.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "phonelib/sessions/QTKUSBHCMDMSession.h"
#include "phonelib/sessions/QTKUSBOrrikMDMSession.h"
#include "phonelib/sessions/QTKUSBVelmoMDMSession.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sim = platform::device::sim;

// An unset variable comes back as an empty string, since building a std::string from a null
// pointer is undefined. The fixture's emptiness check therefore catches an unset and an empty
// variable alike.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The simulated tree whose phones leave (or whose writes fail) when a write carries given bytes, as
// a phone that switches its mode leaves the bus.
class BenchApi : public sim::SimDeviceApi {
public:
    // An empty unplugOn or failOn switches that behaviour off. Both are looked for inside the
    // bytes of a single write, so a command split over two writes would not match. unplugDevice is
    // a device name from the scenario text, such as "tesmar".
    std::string unplugOn, unplugDevice, failOn;
    BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) override
    {
        const std::string bytes(static_cast<const char*>(buffer), toWrite);
        // Checked before forwarding, so a failing write hands none of its bytes to the port.
        if (!failOn.empty() && bytes.find(failOn) != std::string::npos) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        const BOOL result = SimDeviceApi::WriteFile(h, buffer, toWrite, written, ov);
        // The unplug follows the forwarded write, so the command is handed to the port before its
        // phone leaves. The result is not consulted, as an overlapped write may return FALSE while
        // it is merely pending.
        if (!unplugOn.empty() && bytes.find(unplugOn) != std::string::npos) {
            // Clearing the trigger first makes it fire once; a test has to set it again for
            // another unplug.
            unplugOn.clear();
            Unplug(unplugDevice);
        }
        return result;
    }
};

// Phones whose modem interface (number 2) is on one of the bench's ports: an Orrik phone, a Velmo
// phone and a Tesmar phone behind its host controller.
std::string TreeText(const std::string& answering, const std::string& silent)
{
    std::string text = "[controller ehci0]\nports = 6\n";
    // The classes entry is the name ModemLink is given to find a phone. The Orrik and Tesmar
    // phones share the answering port and the Velmo phone has the silent one, so a test that needs
    // replies has to take the link of one of the first two.
    const struct {
        const char* name;
        const char* pid;
        const char* classes;
        std::string com;
    } phones[] = {{"orrik", "4b01", "phonemodem1", answering},
                  {"velmo", "4b02", "modem", silent},
                  {"tesmar", "4b03", "hcmodem", answering}};
    for (const auto& p : phones) {
        text += std::string("[device ") + p.name + "]\nvid = 3c1e\npid = " + p.pid + "\nproduct = Corvalin Phone\n";
        text += std::string("[interface ") + p.name + ".0]\nclass = 0a\n";
        text += std::string("[interface ") + p.name + ".2]\nclass = 02\nsubclass = 02\nprotocol = 01\n" +
                "endpoints = 81:int:16:8\nservice = cvlmdm\nclasses = " + p.classes + "\ncom = " + p.com + "\n";
    }
    // The three phones are plugged at time 0, so they are part of the tree from its start.
    return text + "[events]\n0 = plug orrik ehci0:1\n0 = plug velmo ehci0:2\n0 = plug tesmar ehci0:3\n";
}

// A named pipe whose far end the test holds: the session's end is overlapped.
struct Pipe {
    // The end the session takes over through Adopt, which releases it from here; the destructor
    // then closes the other end alone.
    UniqueHandle ours;
    UniqueHandle other;
    explicit Pipe(int n)
    {
        // The process id keeps parallel runs apart and n keeps the pipes of one process apart.
        // With a single instance per name, two live pipes need different numbers.
        const std::string name =
            "\\\\.\\pipe\\halvane-orrik-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
        // The 64-byte buffers are tiny next to the 4 MiB write of the cancellation test, which
        // therefore stays pending while the far end reads nothing.
        ours.reset(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 64, 64,
                                    0, nullptr));
        // Opening the client end is enough to connect the pipe, so no ConnectNamedPipe call is
        // needed before either end is used.
        other.reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    void Say(const char* text)
    {
        // This end is synchronous, so the call returns once the pipe has taken the text. Keep the
        // texts short: one that does not fit would block the test's own thread, which is also the
        // one that reads.
        DWORD n = 0;
        WriteFile(other.get(), text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    }
};

// An Orrik session that takes up pipes as its ports.
class PipeOrrik : public CQTKUSBOrrikMDMSession {
public:
    QTKHandle Adopt(Pipe& pipe, const char* link)
    {
        // The session's interface lock is held across TakeUpPort, because the call changes the
        // session's records from outside its own methods.
        CQTKSingleLock lock(m_interfaceLock);
        // release() ends the pipe object's ownership, so the handle is not closed twice. From here
        // the session has to close it, which the handle count test relies on.
        HANDLE h = pipe.ours.release();
        return TakeUpPort(link, "Corvalin Modem", h, true) == QTK_INTF_COMMUNICATION ? reinterpret_cast<QTKHandle>(h)
                                                                                     : QTK_INVALID_HANDLE;
    }
};

// Gives each test its own ini file, simulated tree and log marker. The ini file is written before
// the settings path is set and the log configured, because it holds the logging level. The tree is
// installed last, so a test finds its phones already plugged. Sessions are made in the test
// bodies, so they are gone before TearDown removes the tree beneath them.
class ModemVariants : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("HALVANE_TEST_COM").empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        m_dir = std::make_unique<testsupport::ScratchDir>("mdmvar");
        WriteIni("");
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
        // The log file opens with its first line and is named by the minute: read after a marker.
        m_logMarker = std::string("=== ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
                      std::to_string(GetTickCount64());
        // The marker goes through the logger itself, so it stands in the file ahead of the lines
        // the test causes. The tick count in it tells apart repeated runs of the same test.
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "%s", m_logMarker.c_str());
        m_api = std::make_unique<BenchApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(TreeText(Env("HALVANE_TEST_COM"), Env("HALVANE_TEST_SILENT_COM")), &error))
            << error;
        platform::device::SetApi(m_api.get());
    }
    void TearDown() override
    {
        // The global pointer is cleared before the object it points to is destroyed, and the
        // settings path before its directory goes. GoogleTest calls TearDown even after a fatal
        // failure in SetUp, so m_api may still be null here.
        platform::device::SetApi(nullptr);
        m_api.reset();
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    // extra: more MODEM_PARAMS keys first, then any further sections.
    void WriteIni(const std::string& extra)
    {
        // The file is written anew by each call, so the extra text of an earlier call is lost. The
        // extra text follows MODEM_WAIT directly: "ORRIK_READ_WAIT=300" becomes a [MODEM_PARAMS]
        // key, while text starting with "[VELMO_MODEM]" opens a new section.
        ASSERT_TRUE(
            testsupport::WriteFileText(m_dir->File("QTK.ini"),
                                       "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                                       "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
                                       "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=1\r\nMODEM_WAIT=10\r\n" +
                                           extra));
    }
    CString ModemLink(const char* className, const char* pid)
    {
        GUID cls{};
        sim::InterfaceClassByName(className, cls);
        CStringArray links;
        qtk::usb::ListPresentInterfaces(cls, nullptr, links);
        // Find is case-sensitive, so the product id has to be given in lower case, as in
        // "pid_4b01". The first match wins, and no match gives an empty link.
        for (const CString& link : links)
            if (link.Find(pid) >= 0) return link;
        return CString();
    }
    // The core log since this test began (the file may hold earlier tests' and runs' lines).
    std::string Log()
    {
        const std::string text = testsupport::ReadFileText(qtk::log::CurrentFilePath());
        // Searching from the end finds the marker of the current run even if the file holds older
        // ones; without a marker the result is empty.
        const size_t at = text.rfind(m_logMarker);
        return at == std::string::npos ? std::string() : text.substr(at + m_logMarker.size());
    }
    static std::string Read(CQTKSession& session, QTKHandle handle, QTKResultCode expected = QTK_OK)
    {
        BYTE buffer[64] = {};
        // got carries the buffer's size in and the number of bytes read out, so a reply beyond 64
        // bytes would not fit in one call. The result code is checked with EXPECT, so the caller
        // still receives the data after a mismatch.
        DWORD got = sizeof(buffer);
        EXPECT_EQ(session.ReadData(handle, 2, buffer, got, 0, 0), expected);
        return std::string(reinterpret_cast<char*>(buffer), got);
    }
    static bool Write(CQTKSession& session, QTKHandle handle, const std::string& text)
    {
        DWORD length = static_cast<DWORD>(text.size());
        // A write that reports success but took fewer bytes counts as failed, because length comes
        // back as the number of bytes that went.
        return session.WriteData(handle, 2, reinterpret_cast<const BYTE*>(text.data()), length, 0) &&
               length == text.size();
    }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<BenchApi> m_api;
    std::string m_logMarker;
};

// Pins the read gate: a write allows one read, and a read without one returns QTK_OK with no bytes
// instead of waiting for the port.
TEST_F(ModemVariants, OrrikReadsOnceAfterEachWrite)
{
    CQTKUSBOrrikMDMSession orrik;
    const CString link = ModemLink("phonemodem1", "pid_4b01");
    ASSERT_EQ(orrik.AddInterface(link, "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    const QTKHandle handle = orrik.FindInterfaceHandle("Corvalin Modem");
    EXPECT_EQ(Read(orrik, handle), "");  // nothing written yet
    ASSERT_TRUE(Write(orrik, handle, "AT+CGSN\r"));
    EXPECT_NE(Read(orrik, handle).find("490154203237518"), std::string::npos);
    EXPECT_EQ(Read(orrik, handle), "");
    ASSERT_TRUE(Write(orrik, handle, "AT\r"));
    EXPECT_NE(Read(orrik, handle).find("OK"), std::string::npos);
    const std::string log = Log();
    // The test never sends this probe itself: the session tests the modem on its own before the
    // write goes through.
    EXPECT_NE(log.find("|Tested Modem|--result: 1"), std::string::npos);
    EXPECT_NE(log.find("CQTKUSBOrrikMDMSession::WriteData - OK"), std::string::npos);
    // The same link again is not reopened.
    EXPECT_EQ(orrik.AddInterface(link, "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    EXPECT_EQ(orrik.GetInterfaceCount(), 1);
    // Matched only up to "Error = ", so the check holds whatever error value follows.
    EXPECT_NE(Log().find("CQTKUSBMDMSession::AddInterface - Create interface handle. Error = "), std::string::npos);
}

TEST_F(ModemVariants, OrrikObexPortIsSynchronousBesideAnOverlappedOne)
{
    // Written before the session exists, so the shorter wait applies whenever the session reads
    // its settings.
    WriteIni("ORRIK_READ_WAIT=300\r\n");
    CQTKUSBOrrikMDMSession orrik;
    ASSERT_EQ(orrik.AddInterface(ModemLink("modem", "pid_4b02"), "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    // The description, not the phone, makes this the OBEX port: the other tests open the same link
    // as "Corvalin Modem". The answering phone is used because a reply is needed, while the silent
    // one serves as the overlapped neighbour.
    ASSERT_EQ(orrik.AddInterface(ModemLink("phonemodem1", "pid_4b01"), CQTKUSBOrrikMDMSession::kObexDescription),
              QTK_INTF_COMMUNICATION);
    const QTKHandle obex = orrik.FindInterfaceHandle(CQTKUSBOrrikMDMSession::kObexDescription);
    ASSERT_TRUE(Write(orrik, obex, "AT\r"));
    EXPECT_NE(Read(orrik, obex).find("OK"), std::string::npos);
    // The session's own read line must be absent although the read just succeeded, which tells
    // that the OBEX read took the other path.
    EXPECT_EQ(Log().find("CQTKUSBOrrikMDMSession::ReadData - OK"), std::string::npos);
}

TEST_F(ModemVariants, OrrikRequestsNotDoneInTimeAreCancelledAndFail)
{
    WriteIni("ORRIK_READ_WAIT=300\r\nORRIK_WRITE_WAIT=300\r\n");
    // The silent bench port: the read would end only after the port's own 2000 ms.
    CQTKUSBOrrikMDMSession orrik;
    ASSERT_EQ(orrik.AddInterface(ModemLink("modem", "pid_4b02"), "Corvalin Modem"), QTK_INTF_COMMUNICATION);
    const QTKHandle port = orrik.FindInterfaceHandle("Corvalin Modem");
    // The second round shows that the request cancelled in the first leaves the port usable: it
    // accepts another write and times out again in the same way.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Write(orrik, port, "AT\r"));
        EXPECT_EQ(Read(orrik, port, QTK_ERR_TIMEOUT), "") << round;
    }
    // A pipe whose far end reads nothing: the write cannot finish; whatever went is reported.
    PipeOrrik pipes;
    Pipe pipe(1);
    pipe.Say("\r\nOK\r\n");  // the probe of the first write
    const QTKHandle handle = pipes.Adopt(pipe, "\\\\?\\pipe-port-1");
    ASSERT_NE(handle, QTK_INVALID_HANDLE);
    // 4u << 20 is 4194304 bytes, far more than the pipe can take unread, so the write is still
    // pending when its 300 ms are over.
    std::vector<BYTE> big(4u << 20, 'x');
    DWORD length = static_cast<DWORD>(big.size());
    EXPECT_FALSE(pipes.WriteData(handle, 2, big.data(), length, 0));
    // length went in as 4194304 and comes back as the part that was written, which has to be
    // smaller.
    EXPECT_LT(length, big.size());
    // The record is free again once the cancelled request ended: a read waits and times out.
    EXPECT_EQ(Read(pipes, handle, QTK_ERR_TIMEOUT), "");
}

TEST_F(ModemVariants, OrrikLetsTheRestOfAReplyInPiecesThrough)
{
    WriteIni("ORRIK_READ_WAIT=1000\r\n");
    PipeOrrik orrik;
    Pipe pipe(2);
    const QTKHandle handle = orrik.Adopt(pipe, "\\\\?\\pipe-port-2");
    ASSERT_NE(handle, QTK_INVALID_HANDLE);
    pipe.Say("\r\nOK\r\n");  // the probe of the first write
    ASSERT_TRUE(Write(orrik, handle, "request"));
    // Stands in for the fixture's Read, which passes option 0 and so cannot ask for the other
    // kinds of read.
    const auto read = [&](int option) {
        BYTE buffer[16] = {};
        DWORD got = sizeof(buffer);
        EXPECT_EQ(orrik.ReadData(handle, 2, buffer, got, 0, option), QTK_OK);
        return std::string(reinterpret_cast<char*>(buffer), got);
    };
    pipe.Say("abc");
    // This read uses up the one the write allowed, although it is asked for with an option.
    EXPECT_EQ(read(CQTKSession::kReadDiagReply), "abc");
    pipe.Say("def");
    // "def" is already in the pipe, yet the plain read leaves it there; the next read, marked as
    // the rest of the reply, passes the gate and collects it.
    EXPECT_EQ(read(0), "");  // one plain read per write
    EXPECT_EQ(read(CQTKSession::kReadRestOfReply), "def");
}

TEST_F(ModemVariants, OrrikPortsHaveAnEventEachAndReleaseThemAll)
{
    // Counted before the session or a pipe exists. The count covers the whole process, so code
    // that opens handles in the background during this test would upset the comparison.
    const DWORD baseline = [] {
        DWORD n = 0;
        GetProcessHandleCount(GetCurrentProcess(), &n);
        return n;
    }();
    {
        // The block exists for its end. Locals go in reverse order, so the pipes close their far
        // ends first and the session then releases its six ports, all before the second count.
        PipeOrrik orrik;
        std::vector<std::unique_ptr<Pipe>> pipes;
        std::vector<QTKHandle> handles;
        for (int i = 0; i < 6; ++i) {
            // Numbers 10 to 15 stay clear of the pipes 1 and 2 of the other tests.
            pipes.push_back(std::make_unique<Pipe>(10 + i));
            handles.push_back(orrik.Adopt(*pipes.back(), ("\\\\?\\pipe-port-" + std::to_string(10 + i)).c_str()));
            ASSERT_NE(handles.back(), QTK_INVALID_HANDLE);
        }
        // Each port answers through its own request: the first one still works after the last was added.
        pipes[0]->Say("\r\nOK\r\n");
        // Only the first port is written to, so it is the only one that needs a prepared answer to
        // the probe.
        ASSERT_TRUE(Write(orrik, handles[0], "AT\r"));
        pipes[0]->Say("first");
        EXPECT_EQ(Read(orrik, handles[0]), "first");
    }
    DWORD after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &after);
    // Equality rather than an upper limit: a single event or pipe end left open in any of the six
    // ports makes the test fail.
    EXPECT_EQ(after, baseline);
}

// Opening would give a record with a real handle, so the invalid handle on a successfully added
// record is the proof that the port was left alone.
TEST_F(ModemVariants, HostControllerSessionRecordsItsModemWithoutOpeningIt)
{
    CQTKUSBHCMDMSession hc;
    EXPECT_EQ(hc.GetSessionType(), QTK_SESSION_HC_MODEM);
    EXPECT_EQ(hc.GetKind(), 1);
    const CString link = ModemLink("hcmodem", "pid_4b03");
    EXPECT_EQ(hc.AddInterface(link, "0.3"), QTK_INTF_COMMUNICATION);
    CString upper = link;
    // The same link in capitals must match the record already there; the array size of 1 below
    // confirms it. MakeUpper changes the copy in place and leaves link as it was.
    EXPECT_EQ(hc.AddInterface(upper.MakeUpper(), "0.3"), QTK_INTF_COMMUNICATION);
    CQTKInterfaceInfoArray all;
    ASSERT_EQ(hc.GetAllInterface(all), 0);
    ASSERT_EQ(all.GetSize(), 1);
    EXPECT_EQ(all[0].m_handle, QTK_INVALID_HANDLE);
    // The description is the session's own text, not the "0.3" passed in, and is compared letter
    // for letter, spelling included.
    EXPECT_EQ(all[0].m_description, "FOMA Commerical Modem");
    // Records added from several threads at once are all kept.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&hc, t] {
            for (int i = 0; i < 100; ++i) hc.AddInterface(CString::FormatS("\\\\?\\hc-%d-%d", t, i), "");
        });
    for (std::thread& t : threads) t.join();
    // 8 threads add 100 links each, which with the modem recorded above makes 8 * 100 + 1 = 801.
    // The links differ in t or i, so none is dropped as a duplicate, and a lower count means a
    // record was lost.
    EXPECT_EQ(hc.GetInterfaceCount(), 801);
}

TEST_F(ModemVariants, HostControllerSwitchSucceedsOnlyWhenThePhoneLeaves)
{
    const CString link = ModemLink("hcmodem", "pid_4b03");
    {
        CQTKUSBHCMDMSession hc;
        // These two modes succeed without the session writing a switch command, which the missing
        // log line below confirms; only 0x10000000 leads to the manual switch.
        EXPECT_TRUE(hc.SwitchMode(0x10000003, link));
        EXPECT_TRUE(hc.SwitchMode(0x10000001, link));
        EXPECT_EQ(Log().find("trying to switch the modem manually"), std::string::npos);
        // The modem answers and stays: the switch did not happen.
        EXPECT_FALSE(hc.SwitchMode(0x10000000, link));
        EXPECT_NE(Log().find("trying to switch the modem manually"), std::string::npos);
        // Without a failed write in the log, the false result above comes from the phone staying
        // rather than from the command not being sent.
        EXPECT_EQ(Log().find("Failed writing AT+MODE"), std::string::npos);
        // Armed only now, so the same call that failed a moment ago succeeds for one reason: this
        // time the phone leaves after the command.
        m_api->unplugOn = "AT+MODE=8\r";
        m_api->unplugDevice = "tesmar";
        EXPECT_TRUE(hc.SwitchMode(0x10000000, link));
    }
    // Its port is gone for good: every open fails, bounded.
    CQTKUSBHCMDMSession gone;
    // No phone of the tree has product id 4b09, so this link cannot be opened.
    EXPECT_FALSE(gone.SwitchMode(0x10000000, "\\\\?\\usb#vid_3c1e&pid_4b09#x#{none}"));
    EXPECT_NE(Log().find("CQTKUSBHCMDMSession::SwitchMode:Failed to create MODEM HANDLE"), std::string::npos);
}

TEST_F(ModemVariants, VelmoFlashCommandEndsOnceThePhoneLeaves)
{
    WriteIni("[VELMO_MODEM]\r\nRetry_Count_SymlinkRemove=2\r\n");
    CQTKUSBVelmoMDMSession none;
    // A session without an interface fails at once, having no port to send the command to.
    EXPECT_EQ(none.SendFlashCommand(), QTK_ERR_FAILED);

    CQTKUSBVelmoMDMSession velmo;
    // The Velmo phone's modem on the answering port for this test.
    const CString link = ModemLink("phonemodem1", "pid_4b01");
    ASSERT_EQ(velmo.AddInterface(link, "TI Modem Interface"), QTK_INTF_COMMUNICATION);
    // Only the AT+MRES write removes the phone, so AT+MFLAG has to go out while it is still
    // present. The match includes the final "\r\n", which pins the command's line ending as well.
    m_api->unplugOn = "AT+MRES\r\n";
    m_api->unplugDevice = "orrik";
    EXPECT_EQ(velmo.SendFlashCommand(), QTK_OK);
    const std::string log = Log();
    EXPECT_NE(log.find("SendFlashCommand - Send Switch Command AT+MFLAG OK"), std::string::npos);
    EXPECT_NE(log.find("SendFlashCommand - Sent Switch Command AT+MRES OK"), std::string::npos);
}

// Shows two rules of validity on the same silent port: by default the modem must answer a probe,
// while with VELMOPING=1 it is enough that the session holds a handle for the description.
TEST_F(ModemVariants, VelmoPingCountsTheHandleNotTheAnswer)
{
    CQTKUSBVelmoMDMSession velmo;
    ASSERT_EQ(velmo.AddInterface(ModemLink("modem", "pid_4b02"), "TI Modem Interface"), QTK_INTF_COMMUNICATION);
    EXPECT_FALSE(velmo.IsDeviceValid("TI Modem Interface"));  // the silent modem fails the "AT" probe
    // The session already exists when the key is written, so it must look the setting up at the
    // call rather than keep an earlier value.
    WriteIni("[VELMO_MODEM]\r\nVELMOPING=1\r\n");
    // Makes the ping's write fail outright, so the true result below cannot come from an answer of
    // the modem.
    m_api->failOn = "AT+CGMR";
    EXPECT_TRUE(velmo.IsDeviceValid("TI Modem Interface"));
    // No interface was added under this description, so there is no handle to count and the result
    // is false even with the ping on.
    EXPECT_FALSE(velmo.IsDeviceValid("Corvalin Modem"));
    const std::string log = Log();
    EXPECT_NE(log.find("CQTKUSBVelmoMDMSession::IsDeviceValid - Writing AT+CGMR failed."), std::string::npos);
    EXPECT_NE(log.find("CQTKUSBVelmoMDMSession::IsModemValid - No interface handle found"), std::string::npos);
}

TEST_F(ModemVariants, FactoriesMakeTheVariantsOfArrivingPhones)
{
    WriteIni("[VELMO_MODEM]\r\nVELMO_MODEM_PIDS=pid_4b02\r\n");
    // Declared before the library starts, so the window still exists when QTKUninitialize runs at
    // the end.
    testsupport::RecordingWindow window;
    ASSERT_EQ(apitest::StartLibrary(window.Handle(), m_dir->Path()), QTK_OK);
    // The arrivals are messages to a window of this thread, so the thread has to pump while it
    // waits; a plain sleep would not deliver them.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return window.Received(WM_QTK_MDMDEVICE_ARRIVAL).size() >= 2; },
                                       testsupport::kEventBoundMs));
    EXPECT_TRUE(window.Received(WM_QTK_DEVICE_PREDISCONNECT).empty());
    QTKHandle velmo = QTK_INVALID_HANDLE, orrik = QTK_INVALID_HANDLE;
    QTKDeviceId orrikId = QTK_NO_DEVICE_ID;
    for (const auto& m : window.Received(WM_QTK_MDMDEVICE_ARRIVAL)) {
        const QTKDeviceId id = static_cast<QTKDeviceId>(m.wParam);
        QTKHandle found = QTK_INVALID_HANDLE;
        // The description tells the arrivals apart: a device with a "TI Modem Interface" handle
        // was given a Velmo session, and another one is taken as the Orrik phone.
        if (QTKFindInterfaceHandle(id, "TI Modem Interface", &found) == QTK_OK)
            velmo = found;
        else
            orrikId = id;
    }
    EXPECT_NE(velmo, QTK_INVALID_HANDLE);
    ASSERT_NE(orrikId, QTK_NO_DEVICE_ID);
    QTKHandle handles[4] = {};
    CString names[4];
    // count goes in as the room in both arrays and comes back as the number of interfaces found,
    // here 1.
    int count = 4;
    ASSERT_EQ(QTKGetAllInterface(orrikId, handles, names, &count), QTK_OK);
    ASSERT_EQ(count, 1);
    orrik = handles[0];
    // The Orrik session's read gate: nothing before a write, the answer after it.
    BYTE buffer[32];
    DWORD got = sizeof(buffer);
    EXPECT_EQ(QTKReadData(orrikId, orrik, 2, buffer, &got, 1000), QTK_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_NE(apitest::Exchange(orrikId, orrik, 2, "AT\r").find("OK"), std::string::npos);
    EXPECT_EQ(Log().find("is not available"), std::string::npos);
    // The library is stopped while the simulated tree is still installed; TearDown takes the tree
    // away afterwards.
    QTKUninitialize();
}

}  // namespace
