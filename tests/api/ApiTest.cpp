// The public entry points as a table: 123 and both log lines before initialisation, the data
// family silent, the reserved slots fixed and silent, and the forwarded results afterwards.
#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKApiReserved.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

struct Entry {
    const char* name;
    std::function<QTKResultCode()> call;
};

BYTE g_buffer[64];
int g_length = 0;
DWORD g_dlength = 0;
CString g_text;
int g_protocol = 0;

const Entry kNamed[] = {
    {"QTKSendCommand", [] { return QTKSendCommand(1, 5, "X", nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandEx", [] { return QTKSendCommandEx(1, 5, "X", nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandByOpcode", [] { return QTKSendCommandByOpcode(1, 5, 12, nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendCommandByOpcodeEx",
     [] { return QTKSendCommandByOpcodeEx(1, 5, 12, nullptr, 0, g_buffer, &g_length, 0, 5); }},
    {"QTKSendRawCommand", [] { return QTKSendRawCommand(1, 5, g_buffer, 1, g_buffer, &g_length, 0, 100); }},
    {"QTKSendRawCommandEx", [] { return QTKSendRawCommandEx(1, 5, g_buffer, 1, g_buffer, &g_length, 0, 100); }},
    {"QTKGetTCITableName", [] { return QTKGetTCITableName(1, &g_text); }},
    {"QTKGetTCIProtocol", [] { return QTKGetTCIProtocol(1, &g_protocol); }},
    {"QTKRefreshConnections", [] { return QTKRefreshConnections(); }},
    {"QTKSetCoreLogging", [] { return QTKSetCoreLogging(nullptr); }},
};

const Entry kData[] = {
    {"QTKReadData", [] { g_dlength = 8; return QTKReadData(1, 5, 2, g_buffer, &g_dlength, 100); }},
    {"QTKReadDataEx", [] { g_dlength = 8; return QTKReadDataEx(1, 5, 2, g_buffer, &g_dlength, 100, 0); }},
    {"QTKWriteData", [] { g_dlength = 1; return QTKWriteData(1, 5, 2, g_buffer, &g_dlength, 100); }},
};

class Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::ScratchDir>("api");
        ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"));
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
    }
    void TearDown() override
    {
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    std::unique_ptr<testsupport::ScratchDir> m_dir;
};

TEST_F(Api, BeforeInitialisationEveryEntryPointAnswers123)
{
    ASSERT_FALSE(QTKIsInitialized());
    for (const Entry& e : kNamed) {
        EXPECT_EQ(e.call(), QTK_ERR_NOT_INITIALIZED) << e.name;
        const std::string log = Log();
        EXPECT_NE(log.find(std::string(e.name) + " (<-)"), std::string::npos) << e.name;
        EXPECT_NE(log.find(std::string(e.name) + " (->), 123"), std::string::npos) << e.name;
    }
    for (const Entry& e : kData) {
        EXPECT_EQ(e.call(), QTK_ERR_NOT_INITIALIZED) << e.name;
        EXPECT_EQ(Log().find(e.name), std::string::npos) << e.name;
    }
}

TEST_F(Api, ReservedSlotsReturnTheirFixedCodesSilently)
{
    int notSupported = 0, zero = 0, notImplemented = 0;
    auto count = [&](QTKResultCode r) {
        notSupported += r == QTK_ERR_NOT_SUPPORTED;
        zero += r == QTK_OK;
        notImplemented += r == QTK_ERR_NOT_IMPLEMENTED;
    };
#define QTK_ARGS_PLAIN
#define QTK_ARGS_STRING_FIRST CString("released")
#define QTK_ARGS_STRING_THIRD 1, 2, CString("released")
#define QTK_CALL_RESERVED(n, shape, code) count(QTKReserved##n(QTK_ARGS_##shape));
    QTK_RESERVED_SLOTS(QTK_CALL_RESERVED)
#undef QTK_CALL_RESERVED
    EXPECT_EQ(notSupported, 29);
    EXPECT_EQ(zero, 1);
    EXPECT_EQ(notImplemented, 37);
    EXPECT_EQ(Log().find("QTKReserved"), std::string::npos);
}

TEST_F(Api, AfterInitialisationTheComponentsAnswer)
{
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_NO_THREAD;
    ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    const struct {
        const char* name;
        std::function<QTKResultCode()> call;
        QTKResultCode expected;
    } cases[] = {
        {"QTKRefreshConnections", [] { return QTKRefreshConnections(); }, QTK_ERR_REFRESH_REFUSED},
        {"QTKSendCommand", kNamed[0].call, QTK_ERR_DEVICE_NOT_FOUND},
        {"QTKSendRawCommand", kNamed[4].call, QTK_ERR_NO_TCI_LAUNCHER},
        {"QTKGetTCIProtocol", [] { return QTKGetTCIProtocol(1, nullptr); }, QTK_ERR_INVALID_PARAMETER},
        {"QTKWriteData", [] { g_dlength = 1; return QTKWriteData(1, -1, 2, g_buffer, &g_dlength, 100); },
         QTK_ERR_INVALID_PARAMETER},
        {"QTKWriteData", kData[2].call, QTK_ERR_DEVICE_NOT_FOUND},
        {"QTKReadData", kData[0].call, QTK_ERR_DEVICE_NOT_FOUND},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    const std::string log = Log();
    EXPECT_NE(log.find("QTKSendCommand (->), 7"), std::string::npos);
    EXPECT_NE(log.find("CQTKSessionMgr::WriteData - Invalid handle"), std::string::npos);
    EXPECT_NE(log.find("CQTKSessionMgr::WriteData - Invalid DeviceId"), std::string::npos);
    EXPECT_NE(log.find("QTKSessionMgr::ReadData - Invalid DeviceId"), std::string::npos);
    QTKUninitialize();
    qtk::log::GetOrCreateAndConfigure();
}

}  // namespace
