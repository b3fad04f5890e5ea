// The shared error paths: the one-line form of a failed Win32 call, a start tried once more after its
// process died while being set up, and the guard that turns an exception inside an entry point's work
// into QTK_ERR_FAILED with one core-log line.
#include "phonelib/core/QTKEntryPoint.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/win/ProcessStart.h"
#include "platform/win/Win32Failure.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A code no system message table holds (the customer bit set).
constexpr DWORD kUnknownCode = 0x2000FFFF;

TEST(Win32Failure, LineNamesTheCallTheObjectTheCodeAndTheSystemText)
{
    const std::string known = platform::Win32ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_NE(known, "unknown error");
    ASSERT_FALSE(known.empty());
    EXPECT_NE(known.back(), '\n');
    EXPECT_NE(known.back(), '\r');
    EXPECT_EQ(platform::Win32FailureLine("CreateFile", "C:\\x.bin", ERROR_FILE_NOT_FOUND),
              "CreateFile(C:\\x.bin) failed: 2 " + known);
    EXPECT_EQ(platform::Win32FailureLine("DeviceIoControl", nullptr, kUnknownCode),
              "DeviceIoControl() failed: 536936447 unknown error");
}

TEST(Win32Failure, LogsTheErrorOfTheCallWhateverTheSinkDoesAndAnswersIt)
{
    std::string logged;
    // The sink's own Win32 calls change the last error: the line and the answer keep the call's.
    auto sink = [&](const char* line) {
        logged = line;
        CloseHandle(nullptr);
        SetLastError(ERROR_SUCCESS);
    };
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::LogWin32Failure(sink, "OpenService", "Halvane Service"), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(logged, platform::Win32FailureLine("OpenService", "Halvane Service", ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(platform::LogWin32Failure(sink, "CreateProcess", "x.exe", ERROR_BAD_EXE_FORMAT),
              DWORD{ERROR_BAD_EXE_FORMAT});
    EXPECT_EQ(logged.rfind("CreateProcess(x.exe) failed: 193 ", 0), 0u) << logged;
}

// Only a start whose process died in its set-up is tried again, and only once.
TEST(SetUpDeath, OnlyThatStartIsTriedOnceMore)
{
    const struct {
        std::vector<DWORD> answers;
        DWORD result;
        size_t calls;
    } cases[] = {
        {{ERROR_SUCCESS}, ERROR_SUCCESS, 1},
        {{ERROR_INTERNAL_ERROR, ERROR_SUCCESS}, ERROR_SUCCESS, 2},
        {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_SUCCESS}, ERROR_INTERNAL_ERROR, 2},
        {{ERROR_INTERNAL_ERROR, ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, 2},
        {{ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_SUCCESS}, ERROR_SERVICE_REQUEST_TIMEOUT, 1},
        {{ERROR_SERVICE_ALREADY_RUNNING, ERROR_SUCCESS}, ERROR_SERVICE_ALREADY_RUNNING, 1},
    };
    for (const auto& c : cases) {
        size_t calls = 0;
        const DWORD result = platform::StartTryingOnceMoreAfterASetUpDeath([&] { return c.answers.at(calls++); });
        EXPECT_EQ(c.result, result) << "first answer " << c.answers.front();
        EXPECT_EQ(c.calls, calls) << "first answer " << c.answers.front();
    }
}

class GuardedCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        CQTKSettings::SetIniFilePath("");
        ASSERT_TRUE(
            testsupport::WriteFileText(GetModuleFolder() + "QTK.ini", "[CORE_LOGGING]\r\nLevel=0xF\r\nFlush=1\r\n"));
        qtk::log::GetOrCreateAndConfigure();
        // The log file of this minute may hold an earlier run's lines: count only after a mark of our own.
        m_mark = "=== " + std::to_string(GetTickCount64()) + " " +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_API, "%s", m_mark.c_str());
    }
    void TearDown() override
    {
        qtk::log::Delete();
        DeleteFileA(GetModuleFolder() + "QTK.ini");
    }
    // How often the line occurs in the core log.
    int Count(const std::string& line) const
    {
        std::string text = testsupport::ReadFileText(qtk::log::CurrentFilePath());
        const size_t mark = text.rfind(m_mark);
        text = mark == std::string::npos ? std::string() : text.substr(mark);
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

private:
    std::string m_mark;
};

TEST_F(GuardedCall, EveryKindOfExceptionBecomesTheGeneralFailureWithOneLogLine)
{
    struct Case {
        const char* name;
        std::function<QTKResultCode()> work;
        const char* line;
    };
    const Case cases[] = {
        {"QTKProbeStd", []() -> QTKResultCode { throw std::runtime_error("disk gone"); },
         "QTKProbeStd - Exception caught: disk gone"},
        {"QTKProbeAfx", []() -> QTKResultCode { throw new CException("table missing"); },
         "QTKProbeAfx - Exception caught: table missing"},
        {"QTKProbeOther", []() -> QTKResultCode { throw 42; }, "QTKProbeOther - Exception caught"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QTKGuardedCall(c.name, 7, c.work), QTK_ERR_FAILED) << c.name;
        EXPECT_EQ(Count(c.line), 1) << c.name;
    }
    // An exception without a text gets no empty text either.
    EXPECT_EQ(Count("QTKProbeOther - Exception caught:"), 0);
}

TEST_F(GuardedCall, WorkThatReturnsIsAnsweredAsItIsAndLogsNothing)
{
    EXPECT_EQ(QTKGuardedCall("QTKProbeQuiet", 7, [] { return QTK_ERR_DEVICE_NOT_FOUND; }), QTK_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(Count("QTKProbeQuiet"), 0);
}

}  // namespace
