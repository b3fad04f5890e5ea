// Tavx over a network phone's TCP socket: a session of the test's own holds a real loopback socket
// to a phone of the test's own, inside the started library; and the RESTART rule, under which the
// phone's dropped connection is a success and the socket is closed through the session.
#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "tests/tclauncher/TcLauncherFixture.h"
#include "tests/tclauncher/TcTestSessions.h"

#include <iterator>

namespace tctest {
namespace {

constexpr QTKDeviceId kPhone = 50;

class SocketPhone : public TcLibrary {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        WriteIni("[TEST COMMAND]\r\nTCIExternal=0\r\n");
        auto params = std::make_unique<QTKInitParams>();
        params->flags = QTK_INIT_SCAN_USB;
        params->defaultSwitchMode = 0;
        params->notificationWindow = m_window.Handle();
        params->options = QTK_INITOPT_REGISTER_WINDOW;
        MultiByteToWideChar(CP_ACP, 0, m_dir->Path().GetString(), -1, params->iniFolder,
                            static_cast<int>(std::size(params->iniFolder)));
        ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
        m_started = true;
        m_phone = std::make_unique<LoopbackTavxPhone>();
        ASSERT_NE(m_phone->Port(), 0);
        auto session = std::make_unique<SocketTcSession>(kPhone, m_phone->Port());
        ASSERT_TRUE(session->Connected());
        m_session = session.get();
        m_handle = m_session->Handle();
        ASSERT_EQ(CQTKSessionMgr::GetInstance()->InsertSession(session.release()), 0);
        m_session->CheckAndSetTCIAutoInitStatus();  // as the network arrival does
    }
    void TearDown() override
    {
        if (m_started) QTKUninitialize();
        m_phone.reset();
        WSACleanup();
        TcLibrary::TearDown();
    }

    testsupport::RecordingWindow m_window;
    std::unique_ptr<LoopbackTavxPhone> m_phone;
    SocketTcSession* m_session = nullptr;
    QTKHandle m_handle = QTK_INVALID_HANDLE;
    bool m_started = false;
};

TEST_F(SocketPhone, CommandsTravelAsTavxPacketsOnTheSocket)
{
    m_phone->Script().Set("39", "0a0b0c");
    BYTE response[16] = {};
    int length = sizeof(response);
    ASSERT_EQ(QTKSendCommand(kPhone, m_handle, "VERSION", reinterpret_cast<const BYTE*>("\xFF\xFF"), 2, response,
                             &length, 0, 2),
              QTK_OK);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(response[2], 0x0C);
    const auto received = m_phone->Script().Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].opcode, 0x39);
    EXPECT_EQ(received[0].data, (std::vector<BYTE>{0xFF, 0xFF}));
}

TEST_F(SocketPhone, ARestartWhoseReplyNeverComesClosesTheSocketThroughTheSession)
{
    m_phone->Script().Set("22", "silent");
    m_phone->Script().Set("39", "silent");
    BYTE response[16];
    int length = sizeof(response);
    // Any other command that times out is a failure.
    EXPECT_EQ(QTKSendCommand(kPhone, m_handle, "VERSION", nullptr, 0, response, &length, 0, 1),
              QTK_ERR_TCI_POLL_TIMEOUT);
    length = sizeof(response);
    EXPECT_EQ(QTKSendCommand(kPhone, m_handle, "RESTART", nullptr, 0, response, &length, 0, 1), QTK_OK);
    // The record stays and knows its socket is gone: no later close can hit a reused socket number.
    EXPECT_EQ(m_session->GetInterfaceCount(), 1);
    EXPECT_EQ(m_session->FindInterfaceHandle("Corvalin Test Command"), QTK_INVALID_HANDLE);
    QTKHandle now = 0;
    EXPECT_EQ(QTKFindInterfaceHandle(kPhone, "Corvalin Test Command", &now), QTK_ERR_INTERFACE_NOT_FOUND);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return m_phone->SawClose(); }, testsupport::kEventBoundMs));
    EXPECT_NE(Log().find("Poll request from BLAN device timeout, socket closed"), std::string::npos);
}

}  // namespace
}  // namespace tctest
