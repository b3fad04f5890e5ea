// The DIAG supervisor and launcher over a stand-in session in the session list: what reaches the
// session's WriteData (pieces, channel, exact bytes), the reply wait each command asks ReadData for,
// replies read in pieces, the refusals of each step, and launchers removed or remade while a
// command runs on them.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phonelib/api/QTKApi.h"
#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"
#include "tests/diag/DiagTestSupport.h"

namespace {

using diagtest::Bytes;
using diagtest::Wire;
constexpr QTKDeviceId kPhone = 3;

// A phone's session whose QC interface records every write and answers reads from a queue of
// pieces (one piece per read; an empty queue reads nothing). A read can be held until released.
class DiagStandIn : public CQTKSession {
public:
    struct Write {
        int channel;
        Bytes bytes;
        DWORD timeoutMs;
    };
    struct Read {
        int channel;
        DWORD timeoutMs;
        int extra;
    };

    DiagStandIn()
    {
        QTKDeviceSessionInfo info;
        info.productId = "pid_4a05";
        info.deviceId = kPhone;
        info.sessionType = QTK_SESSION_DIAG_MODEM;
        Initialize(info);
        m_handle = reinterpret_cast<QTKHandle>(m_event.Handle());
        AppendInterface(
            CQTKInterfaceInfo("\\\\?\\usb#vid_3c1e&pid_4a05&mi_01#1", "QC Interface", m_handle, QTK_INTF_QC));
    }
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        EXPECT_EQ(handle, m_handle);
        writes.push_back({channel, Bytes(buffer, buffer + length), timeoutMs});
        if (shortWrites && length > 1) length /= 2;
        return !failWrites;
    }
    QTKResultCode ReadData(QTKHandle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs, int extra) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            reads.push_back({channel, timeoutMs, extra});
        }
        if (holdReads) {
            readStarted.SetEvent();
            release.Lock(5000);
        }
        std::lock_guard<std::mutex> g(m_lock);
        if (m_pieces.empty()) {
            length = 0;
            return readResult;
        }
        Bytes piece = m_pieces.front();
        m_pieces.pop_front();
        const DWORD n = std::min<DWORD>(length, static_cast<DWORD>(piece.size()));
        std::copy(piece.begin(), piece.begin() + n, buffer);
        // As in a port, what did not fit waits for the next read.
        if (n < piece.size()) m_pieces.push_front(Bytes(piece.begin() + n, piece.end()));
        length = n;
        return QTK_OK;
    }

    void Queue(const Bytes& piece)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pieces.push_back(piece);
    }
    QTKHandle Handle() const { return m_handle; }

    std::vector<Write> writes;
    std::vector<Read> reads;
    std::atomic<bool> failWrites{false};
    std::atomic<bool> shortWrites{false};  // each write takes half its bytes
    std::atomic<bool> holdReads{false};
    QTKResultCode readResult = QTK_OK;
    CEvent readStarted{false, true};
    CEvent release{false, true};

private:
    std::mutex m_lock;
    std::deque<Bytes> m_pieces;
    CEvent m_event{false, true};
    QTKHandle m_handle = QTK_INVALID_HANDLE;
};

class DiagLauncher : public diagtest::IniTest {
protected:
    void SetUp() override
    {
        IniTest::SetUp();
        ASSERT_EQ(CQTKSessionMgr::Initialize(QTK_INIT_NO_THREAD, 0, QTK_DEVICEID_BY_TID), QTK_OK);
        ASSERT_EQ(CQTKSupervisor::Create(), QTK_OK);
        CQTKSupervisor::GetInstance()->GetTCILauncher()->SetTCMDOption(0x28);  // built-in DIAG table
        m_phone = new DiagStandIn();
        CQTKSessionListIterator it(CQTKSessionMgr::GetInstance()->GetSessionList());
        ASSERT_TRUE(CQTKSessionMgr::GetInstance()->GetSessionList().InsertAfter(it, m_phone));
        m_diag = CQTKDiagSupervisor::GetInstance();
    }
    void TearDown() override
    {
        CQTKSupervisor::UnInitialize();
        CQTKSessionMgr::UnInitialize();  // the phone's session forgets its launcher as it goes
        CQTKDiagSupervisor::Release();
        IniTest::TearDown();
    }
    void AddPhone() { ASSERT_EQ(m_diag->AddDevice(m_phone, m_phone->Handle()), QTK_OK); }
    QTKResultCode Command(const char* name, const Bytes& data, Bytes& reply, int capacity = 64)
    {
        reply.assign(static_cast<std::size_t>(capacity), 0);
        int length = capacity;
        QTKResultCode r = m_diag->SendCommand(kPhone, m_phone->Handle(), name, data.data(),
                                              static_cast<int>(data.size()), reply.data(), &length);
        reply.resize(static_cast<std::size_t>(std::max(length, 0)));
        return r;
    }
    QTKResultCode Raw(const Bytes& frame, Bytes& reply)
    {
        reply.assign(64, 0);
        int length = 64;
        QTKResultCode r = m_diag->SendRawCommand(kPhone, m_phone->Handle(), frame.data(),
                                                 static_cast<int>(frame.size()), reply.data(), &length);
        reply.resize(static_cast<std::size_t>(std::max(length, 0)));
        return r;
    }
    DiagStandIn* m_phone = nullptr;
    CQTKDiagSupervisor* m_diag = nullptr;
};

TEST_F(DiagLauncher, ANamedCommandTravelsAsItsFrameAndItsPayloadComesBack)
{
    AddPhone();
    Bytes reply;
    m_phone->Queue(Wire({0x00, 'S', 'I', 'M', 0x7E}));
    ASSERT_EQ(Command("Version Number", {0x7E, 0x7D, 0x01}, reply), QTK_OK);
    EXPECT_EQ(reply, (Bytes{'S', 'I', 'M', 0x7E}));
    ASSERT_EQ(m_phone->writes.size(), 1u);
    EXPECT_EQ(m_phone->writes[0].bytes, Wire({0x00, 0x7E, 0x7D, 0x01}));
    EXPECT_EQ(m_phone->writes[0].channel, 2);
    EXPECT_EQ(m_phone->writes[0].timeoutMs, 8000u);
    ASSERT_FALSE(m_phone->reads.empty());
    EXPECT_EQ(m_phone->reads[0].channel, 2);
    EXPECT_EQ(m_phone->reads[0].extra, 16);

    m_phone->Queue(Wire({0x4B, 0x13, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07}));
    ASSERT_EQ(Command("EFS2_DIAG_OPEN", {'/', 'a', 0}, reply), QTK_OK);
    EXPECT_EQ(reply, (Bytes{0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(m_phone->writes[1].bytes, Wire({0x4B, 0x13, 0x02, 0x00, '/', 'a', 0}));
}

TEST_F(DiagLauncher, EachCommandWaitsItsTablesTimeForTheReply)
{
    AddPhone();
    struct Case {
        const char* name;  // none: a raw frame
        DWORD waitMs;
        BYTE code;  // the command byte its reply echoes
    };
    const Case cases[] = {
        {"Master Reset", 60000, 0x4B},  {"Master Clear", 60000, 0x4B}, {"Version Number", 8000, 0x00},
        {"EFS2_DIAG_OPEN", 8000, 0x4B}, {nullptr, 8000, 0x4B},
    };
    for (const Case& c : cases) {
        m_phone->reads.clear();
        m_phone->Queue(Wire({c.code, 0x00, 0x34, 0x00}));
        Bytes reply;
        QTKResultCode r = c.name ? Command(c.name, {}, reply) : Raw(Wire({0x4B, 0x00, 0x34, 0x00}), reply);
        EXPECT_EQ(r, QTK_OK) << (c.name ? c.name : "raw");
        ASSERT_EQ(m_phone->reads.size(), 1u);
        EXPECT_EQ(m_phone->reads[0].timeoutMs, c.waitMs) << (c.name ? c.name : "raw");
    }
    // The test setting bounds every wait, keeping the table's choice below it.
    WriteIni("[DIAG_CMD]\r\nMaxReplyWait=250\r\n");
    m_phone->reads.clear();
    m_phone->Queue(Wire({0x4B, 0x00, 0x34, 0x00}));
    Bytes reply;
    EXPECT_EQ(Command("Master Reset", {}, reply), QTK_OK);
    EXPECT_EQ(m_phone->reads[0].timeoutMs, 250u);
}

TEST_F(DiagLauncher, ReplyIsReadUntilItsFlag)
{
    WriteIni("[DIAG_CMD]\r\nMaxReplyWait=300\r\n");
    AddPhone();
    const Bytes whole = Wire({0x01, 0x10, 0x20, 0x30, 0x40});
    m_phone->Queue(Bytes(whole.begin(), whole.begin() + 2));
    m_phone->Queue({});  // a read that timed out with nothing
    m_phone->Queue(Bytes(whole.begin() + 2, whole.end() - 1));
    m_phone->Queue(Bytes{0x7E, 0x99, 0x99});  // bytes after the flag are not the reply's
    Bytes reply;
    ASSERT_EQ(Command("ESN", {}, reply), QTK_OK);
    EXPECT_EQ(reply, (Bytes{0x10, 0x20, 0x30, 0x40}));
    ASSERT_EQ(m_phone->reads.size(), 4u);
    // The reads after the first ask for the rest of the reply: a session that reads once per write
    // lets them through.
    EXPECT_EQ(m_phone->reads[0].extra, CQTKSession::kReadDiagReply);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(m_phone->reads[i].extra, CQTKSession::kReadRestOfReply);

    // Nothing at all within the wait: a time-out, not an empty success.
    EXPECT_EQ(Command("ESN", {}, reply), QTK_ERR_TIMEOUT);
    // A reply that never closes: what came is refused.
    m_phone->Queue(Bytes(whole.begin(), whole.end() - 1));
    EXPECT_EQ(Command("ESN", {}, reply), QTK_ERR_INVALID_PARAMETER);
    // A failing read ends the command with its result.
    m_phone->readResult = QTK_ERR_IO;
    EXPECT_EQ(Command("ESN", {}, reply), QTK_ERR_IO);
    EXPECT_NE(Log().find("DIAG -- fails to poll request for command : ESN"), std::string::npos);
}

TEST_F(DiagLauncher, EachCommandReadsOnlyItsOwnReply)
{
    WriteIni("[DIAG_CMD]\r\nMaxReplyWait=300\r\n");
    AddPhone();
    Bytes reply;
    // A reply far longer than the buffer of 2 x 4 + 13 bytes: refused for its size, and its tail,
    // full of 0x14 bytes, is not what the next command reads.
    Bytes status{0x0C};
    status.insert(status.end(), 60, 0x14);
    m_phone->Queue(Wire(status));
    EXPECT_EQ(Command("Status", {}, reply, 4), QTK_ERR_INVALID_PARAMETER);
    m_phone->Queue(Wire({0x01, 0x11, 0x22, 0x33, 0x44}));
    ASSERT_EQ(Command("ESN", {}, reply, 8), QTK_OK);
    EXPECT_EQ(reply, (Bytes{0x11, 0x22, 0x33, 0x44}));

    // Frames that answer or refuse another command are dropped; a refusal of this one is taken.
    m_phone->Queue(Wire({0x0C, 0x01, 0x02}));
    m_phone->Queue(Wire({0x14, 0x0C, 0x00}));
    m_phone->Queue(Wire({0x01, 0x55, 0x66, 0x77, 0x88}));
    ASSERT_EQ(Command("ESN", {}, reply, 8), QTK_OK);
    EXPECT_EQ(reply, (Bytes{0x55, 0x66, 0x77, 0x88}));
    m_phone->Queue(Wire({0x14, 0x01}));
    EXPECT_EQ(Command("ESN", {}, reply, 8), QTK_ERR_DIAG_BAD_PARAMETERS);
    // Only frames of another command within the whole wait: a time-out.
    m_phone->Queue(Wire({0x0C, 0x01}));
    EXPECT_EQ(Command("ESN", {}, reply, 8), QTK_ERR_TIMEOUT);
}

TEST_F(DiagLauncher, AShortWriteFailsTheCommandAtOnce)
{
    AddPhone();
    m_phone->shortWrites = true;
    Bytes reply;
    const DWORD begun = GetTickCount();
    EXPECT_EQ(Command("ESN", {}, reply), QTK_ERR_WRITE_FAILED);
    EXPECT_LT(GetTickCount() - begun, 2000u);
}

TEST_F(DiagLauncher, Refusals)
{
    Bytes reply;
    // No launcher yet: 7 and nothing written.
    EXPECT_EQ(Command("Version Number", {}, reply), QTK_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(Raw(Wire({0x00}), reply), QTK_ERR_DEVICE_NOT_FOUND);
    EXPECT_TRUE(m_phone->writes.empty());
    AddPhone();

    EXPECT_EQ(Command("No Such Command", {}, reply), QTK_ERR_DIAG_UNSUPPORTED);
    EXPECT_EQ(Raw({0x00, 0x78, 0x7E}, reply), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Raw({0x00, 0x78, 0xF0, 0x00}, reply), QTK_ERR_INVALID_PARAMETER);  // no closing flag
    EXPECT_TRUE(m_phone->writes.empty());
    const std::string log = Log();
    EXPECT_NE(log.find("CQTKDiagPackageHandler::CreatePackage -- unsupported DIAG cmd : (No Such Command)"),
              std::string::npos);
    EXPECT_NE(log.find("DIAG -- fails to create package for command : No Such Command"), std::string::npos);

    int length = 8;
    BYTE small[8];
    EXPECT_EQ(m_diag->SendCommand(kPhone, m_phone->Handle(), nullptr, nullptr, 0, small, &length),
              QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_diag->SendCommand(kPhone, QTK_INVALID_HANDLE, "ESN", nullptr, 0, small, &length),
              QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_diag->SendRawCommand(kPhone, QTK_INVALID_HANDLE, small, 4, small, &length), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_diag->RemoveDevice(QTK_NO_DEVICE_ID), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_diag->AddDevice(nullptr, 1), QTK_ERR_INVALID_PARAMETER);

    // A payload of 10 for a buffer of 8: 4, and the length says what was needed.
    m_phone->Queue(Wire({0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m_diag->SendCommand(kPhone, m_phone->Handle(), "Version Number", nullptr, 0, small, &length),
              QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(length, 10);

    m_phone->failWrites = true;
    EXPECT_EQ(Command("Version Number", {}, reply), QTK_ERR_WRITE_FAILED);
    EXPECT_NE(Log().find("CQTKDiagTransport::SendPackage - failed to send package"), std::string::npos);
}

TEST_F(DiagLauncher, RawFramesAreEscapedAndGoInPiecesOf4096)
{
    AddPhone();
    Bytes reply;
    m_phone->Queue(Wire({0x0C, 0x01}));
    ASSERT_EQ(Raw({0x0C, 0x7D, 0x14, 0x3A, 0x7E}, reply), QTK_OK);
    EXPECT_EQ(reply, Bytes{0x01});
    EXPECT_EQ(m_phone->writes[0].bytes, (Bytes{0x0C, 0x7D, 0x5D, 0x14, 0x3A, 0x7E}));

    // A frame that escapes to exactly 5000 bytes.
    Bytes body(4997, 0x00);
    while (Wire(body).size() != 5000) ++body.back();
    const Bytes data(body.begin() + 1, body.end());
    m_phone->writes.clear();
    m_phone->Queue(Wire({0x00}));
    ASSERT_EQ(Command("Version Number", data, reply, 8), QTK_OK);
    ASSERT_EQ(m_phone->writes.size(), 2u);
    EXPECT_EQ(m_phone->writes[0].bytes.size(), 4096u);
    EXPECT_EQ(m_phone->writes[1].bytes.size(), 904u);
    EXPECT_EQ(m_phone->writes[1].bytes.back(), 0x7E);
}

TEST_F(DiagLauncher, AProtocolOtherThan0HasNoHandlerOrTransport)
{
    WriteIni("[DIAG_PROTOCOL]\r\npid_4a05=1\r\n");
    AddPhone();
    Bytes reply;
    EXPECT_EQ(Command("Version Number", {}, reply), QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Raw(Wire({0x00}), reply), QTK_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(m_phone->writes.empty());
    const std::string log = Log();
    EXPECT_NE(log.find("DIAG--using protocol 1"), std::string::npos);
    EXPECT_NE(log.find("DIAG -- NULL pointer met for command : Version Number"), std::string::npos);
    // Remade for protocol 0, the phone's launcher works again.
    WriteIni("");
    AddPhone();
    m_phone->Queue(Wire({0x00, 0x05}));
    EXPECT_EQ(Command("Version Number", {}, reply), QTK_OK);
}

TEST_F(DiagLauncher, TheTableIsHeldWhileAnyLauncherLives)
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    AddPhone();
    AddPhone();  // remade: still one hold
    EXPECT_GT(table->GetRowCount(0), 0);
    EXPECT_EQ(m_diag->RemoveDevice(kPhone), QTK_OK);
    EXPECT_EQ(table->GetRowCount(0), 0);
    EXPECT_EQ(m_diag->RemoveDevice(kPhone), QTK_OK);  // nothing left to remove
}

// The device-change thread may forget or remake a launcher while an application thread's command
// runs on it: the command finishes on the launcher it started with.
TEST_F(DiagLauncher, RemovedOrRemadeWhileACommandRuns)
{
    for (bool remake : {false, true}) {
        AddPhone();
        m_phone->readStarted.ResetEvent();
        m_phone->release.ResetEvent();
        m_phone->holdReads = true;
        m_phone->Queue(Wire({0x00, 0x42}));
        QTKResultCode result = -1;
        Bytes reply;
        std::thread caller([&] { result = Command("Version Number", {}, reply); });
        ASSERT_TRUE(m_phone->readStarted.Lock(5000));
        if (remake)
            AddPhone();
        else
            EXPECT_EQ(m_diag->RemoveDevice(kPhone), QTK_OK);
        EXPECT_GT(CQTKDiagCmdDatabase::GetInstance()->GetRowCount(0), 0);  // the running command holds it
        m_phone->release.SetEvent();
        caller.join();
        m_phone->holdReads = false;
        EXPECT_EQ(result, QTK_OK) << (remake ? "remade" : "removed");
        EXPECT_EQ(reply, Bytes{0x42});
        Bytes again;
        if (remake) m_phone->Queue(Wire({0x00, 0x43}));
        EXPECT_EQ(Command("Version Number", {}, again), remake ? QTK_OK : QTK_ERR_DEVICE_NOT_FOUND);
    }
}

TEST_F(DiagLauncher, TheSupervisorRoutesTheQCInterfaceHere)
{
    AddPhone();
    m_phone->Queue(Wire({0x00, 0x11}));
    BYTE reply[8];
    int length = sizeof(reply);
    EXPECT_EQ(CQTKSupervisor::GetInstance()->SendCommand(kPhone, m_phone->Handle(), "Version Number", nullptr, 0, reply,
                                                         &length, 5, 1),
              QTK_OK);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(reply[0], 0x11);
}

}  // namespace
