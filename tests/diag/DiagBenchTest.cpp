// DIAG end to end over the real-COM-port bench: two phones whose simulated modems speak DIAG, one
// on a QC interface (COM-port road) and one on its modem, switched with AT$QCDMG (modem road); both
// become DIAG devices, and QTKSendCommand / QTKSendRawCommand carry every kind of reply the scripts
// of tests/diag/CMakeLists.txt give, nonvolatile items included, and survive an unplug.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr std::int32_t kModemUnlessDiag = 0x10000002;
constexpr int kShortReplyWaitMs = 1000;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string TreeText()
{
    return "[controller ehci0]\nports = 6\n"
           "[device qc]\nvid = 3c1e\npid = 4a05\nserial = QC0001\nproduct = Corvalin Phone\n"
           "[interface qc.0]\nclass = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\n"
           "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlqc\nclasses = comport\ncom = " +
           Env("HALVANE_TEST_QC_COM") +
           "\n"
           "[device mdm]\nvid = 3c1e\npid = 4a06\nserial = MD0001\nproduct = Corvalin Phone\n"
           "[interface mdm.0]\nclass = 02\nsubclass = 02\nprotocol = 01\n"
           "string = Corvalin Communication Interface\nendpoints = 82:int:16:8\nservice = cvlmdm\n"
           "classes = modem\ncom = " +
           Env("HALVANE_TEST_MDM_COM") +
           "\n"
           "[events]\n0 = plug qc ehci0:1\n0 = plug mdm ehci0:2\n";
}

struct Phone {
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    QTKHandle handle = QTK_INVALID_HANDLE;
};

class DiagBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("HALVANE_TEST_QC_COM").empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        m_dir = std::make_unique<testsupport::ScratchDir>("diagbench");
        // Short port and probe waits; replies are waited for kShortReplyWaitMs at most (CapReplyWait).
        ASSERT_TRUE(
            testsupport::WriteFileText(m_dir->File("QTK.ini"),
                                       "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                                       "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
                                       "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n"
                                       "[DIAG_CMD]\r\npid_4a06=1\r\nMaxReplyWait=" +
                                           std::to_string(kShortReplyWaitMs) + "\r\n"));
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(TreeText(), &error)) << error;
        platform::device::SetApi(m_api.get());
        ASSERT_EQ(apitest::StartLibrary(m_window.Handle(), m_dir->Path(), kModemUnlessDiag), QTK_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return m_window.Received(WM_QTK_DEVICE_ARRIVAL).size() >= 2; },
                                           testsupport::kEventBoundMs))
            << Log();
        for (const auto& m : m_window.Received(WM_QTK_DEVICE_ARRIVAL)) {
            EXPECT_EQ(m.lParam, QTK_INTF_QC) << "both phones announce their DIAG interface";
            const QTKDeviceId id = static_cast<QTKDeviceId>(m.wParam);
            QTKHandle h = QTK_INVALID_HANDLE;
            if (QTKFindInterfaceHandle(id, "QC Interface", &h) == QTK_OK)
                m_qc = {id, h};
            else if (QTKFindInterfaceHandle(id, "Corvalin Communication Interface", &h) == QTK_OK)
                m_modem = {id, h};
        }
        ASSERT_NE(m_qc.handle, QTK_INVALID_HANDLE);
        ASSERT_NE(m_modem.handle, QTK_INVALID_HANDLE);
    }
    void TearDown() override
    {
        QTKUninitialize();
        platform::device::SetApi(nullptr);
        m_api.reset();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    static QTKResultCode Command(const Phone& p, const char* name, const Bytes& data, Bytes& reply, int capacity = 256)
    {
        reply.assign(static_cast<std::size_t>(capacity), 0);
        int length = capacity;
        const QTKResultCode r = QTKSendCommand(p.id, p.handle, name, data.data(), static_cast<int>(data.size()),
                                               reply.data(), &length, 0, 5);
        reply.resize(r == QTK_OK ? static_cast<std::size_t>(length) : 0);
        return r;
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    // The longest wait for any reply from the next command on; 0: the waits of the command table.
    static void CapReplyWait(int ms) { ASSERT_EQ(CQTKSettings::SetInt("DIAG_CMD", "MaxReplyWait", ms), QTK_OK); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    testsupport::RecordingWindow m_window;
    Phone m_qc;
    Phone m_modem;
};

TEST_F(DiagBench, EveryReplyOfTheScriptAnswersItsResult)
{
    struct Case {
        const char* command;
        QTKResultCode result;
        Bytes payload;
        bool silent = false;  // only the wait's end answers: the short wait serves
    };
    const Case cases[] = {
        {"Version Number", QTK_OK, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"ESN", QTK_OK, {0x7E, 0x7D, 0x11, 0x22}},  // escaped, and split across several reads
        {"EFS2_DIAG_OPEN", QTK_OK, {0, 0, 0, 3}},
        {"Memory Peek BYTE ", QTK_ERR_CRC, {}},
        {"Memory Peek WORD", QTK_ERR_INVALID_PARAMETER, {}},  // no closing flag
        {"EFS2_DIAG_CLOSE", QTK_ERR_INVALID_PARAMETER, {}},   // shorter than its header and CRC
        {"Memory Peek DWORD", QTK_ERR_TIMEOUT, {}, true},     // silence
        {"Memory Poke BYTE", QTK_ERR_DIAG_BAD_COMMAND, {}},
        {"Memory Poke WORD", QTK_ERR_DIAG_BAD_PARAMETERS, {}},
        {"Memory Poke DWORD", QTK_ERR_DIAG_BAD_LENGTH, {}},
        {"Port Output Byte", QTK_ERR_DIAG_BAD_MODE, {}},
        {"Port Output Word", QTK_ERR_DIAG_BAD_SPC_MODE, {}},
        {"Diag Version", QTK_ERR_DIAG_BAD_COMMAND, {}},  // not scripted: the phone does not know it
        {"No Such Command", QTK_ERR_DIAG_UNSUPPORTED, {}},
    };
    // Replies get the command table's waits (8 s): the pieces of the split reply come 200 ms apart,
    // and on a loaded machine the last one came after the short wait.
    for (const Case& c : cases) {
        CapReplyWait(c.silent ? kShortReplyWaitMs : 0);
        Bytes reply;
        EXPECT_EQ(Command(m_qc, c.command, {}, reply), c.result) << c.command;
        EXPECT_EQ(reply, c.payload) << c.command;
    }
    CapReplyWait(0);
    // A payload of 10 for a buffer of 4.
    Bytes reply;
    BYTE small[4];
    int length = sizeof(small);
    EXPECT_EQ(QTKSendCommand(m_qc.id, m_qc.handle, "Version Number", nullptr, 0, small, &length, 0, 5),
              QTK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(length, 10);
    // A raw frame carries its own CRC and flag.
    const Bytes raw = {0x00, 0x78, 0xF0, 0x7E};
    BYTE answer[32];
    length = sizeof(answer);
    ASSERT_EQ(
        QTKSendRawCommand(m_qc.id, m_qc.handle, raw.data(), static_cast<int>(raw.size()), answer, &length, 0, 500),
        QTK_OK);
    EXPECT_EQ(Bytes(answer, answer + length), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(DiagBench, NonvolatileItemsByNumber)
{
    struct Case {
        WORD item;
        std::string value;  // empty: not set on the phone
    };
    const Case cases[] = {{0, "ABC"}, {550, "35123456"}, {1943, ""}, {10021, "CORVALIN"}, {10029, "x"}};
    for (const Case& c : cases) {
        Bytes request(2 + 128 + 2, 0);
        request[0] = static_cast<BYTE>(c.item & 0xFF);
        request[1] = static_cast<BYTE>(c.item >> 8);
        Bytes reply;
        ASSERT_EQ(Command(m_qc, "Nonvolatile Item Read", request, reply), QTK_OK) << c.item;
        ASSERT_EQ(reply.size(), 132u) << c.item;  // item, 128 data bytes, status
        EXPECT_EQ(reply[0] | (reply[1] << 8), c.item);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[2])), c.value) << c.item;
        EXPECT_EQ(reply[130] | (reply[131] << 8), c.value.empty() ? 5 : 0) << c.item;
    }
}

TEST_F(DiagBench, TheModemRoadMakesTheModemInterfaceTheDiagInterface)
{
    std::uint32_t info[2] = {};
    ASSERT_EQ(QTKGetDevConnectivityInfo(&m_modem.id, info), QTK_OK);
    EXPECT_EQ(info[0], 13u);  // DIAG-capable modem session
    Bytes reply;
    ASSERT_EQ(Command(m_modem, "Version Number", {}, reply), QTK_OK);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_NE(Log().find("DIAG--using protocol 0"), std::string::npos);

    // A reply that comes after its command gave up (2.5 s late; the wait, 1 s, and the last port read
    // are over by then) stays in the port: the phone's communication interface is purged before the
    // next command; on a QC interface the next command drops it, as it answers another command.
    for (const Phone* p : {&m_modem, &m_qc}) EXPECT_EQ(Command(*p, "Port Input", {}, reply), QTK_ERR_TIMEOUT);
    Sleep(1500);
    ASSERT_EQ(Command(m_modem, "Port Input Word", {}, reply), QTK_OK);
    EXPECT_EQ(reply, Bytes{0xBB});
    ASSERT_EQ(Command(m_qc, "Port Input Word", {}, reply), QTK_OK);
    EXPECT_EQ(reply, Bytes{0xBB});
}

TEST_F(DiagBench, UnplugDuringACommand)
{
    QTKResultCode result = QTK_OK;
    std::thread caller([&] {
        Bytes reply;
        result = Command(m_qc, "Memory Peek DWORD", {}, reply);  // the phone stays silent
    });
    Sleep(300);
    ASSERT_TRUE(m_api->Unplug("qc"));
    caller.join();
    EXPECT_NE(result, QTK_OK);
    const bool gone = testsupport::PumpUntil(
        [&] {
            CArray<QTKDeviceId> ids;
            QTKGetDeviceList(&ids);
            for (QTKDeviceId id : ids)
                if (id == m_qc.id) return false;
            return true;
        },
        testsupport::kEventBoundMs);
    EXPECT_TRUE(gone);
    Bytes reply;
    EXPECT_EQ(Command(m_qc, "Version Number", {}, reply), QTK_ERR_DEVICE_NOT_FOUND);
    // Its launcher goes with the session, which the device-change thread deletes a moment after the
    // phone left the device list with its last interface; the other phone's launcher stays.
    const auto direct = [&] {
        BYTE buffer[16];
        int length = sizeof(buffer);
        return CQTKDiagSupervisor::GetInstance()->SendCommand(m_qc.id, m_qc.handle, "Version Number", nullptr, 0,
                                                              buffer, &length);
    };
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return direct() == QTK_ERR_DEVICE_NOT_FOUND; }, testsupport::kEventBoundMs))
        << direct();
    EXPECT_EQ(Command(m_modem, "Version Number", {}, reply), QTK_OK);

    // Back at its place, the phone gets its id again at once, and a launcher that works.
    ASSERT_TRUE(m_api->Plug("qc", "ehci0:1"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return m_window.Received(WM_QTK_DEVICE_ARRIVAL).size() >= 3; },
                                       testsupport::kEventBoundMs))
        << Log();
    EXPECT_EQ(static_cast<QTKDeviceId>(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[2].wParam), m_qc.id);
    Phone back{m_qc.id};
    ASSERT_EQ(QTKFindInterfaceHandle(back.id, "QC Interface", &back.handle), QTK_OK);
    ASSERT_EQ(Command(back, "Version Number", {}, reply), QTK_OK);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
