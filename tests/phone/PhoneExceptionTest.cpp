// An exception that escapes the library's read while a phone is read ends the program with its own
// non-zero code, after the log line; it is never reported as success.
#include <gtest/gtest.h>

#include <cstdio>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tray/phone/Phone.h"

namespace {

// A phone whose communication interface, on the maker's driver, throws out of its first read.
const char* const kTree =
    "[controller ehci0]\nports = 2\n"
    "[device phone]\nvid = 3c1e\npid = 4a20\nserial = EX0001\nproduct = Corvalin Phone\nconfiguration = TCMD+MCU "
    "logging+DSP logging\n"
    "[interface phone.0]\nclass = ff\nsubclass = ff\nprotocol = ff\nstring = Corvalin Communication Interface\n"
    "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\nset.read = throw\n"
    "[events]\n0 = plug phone ehci0:1\n";

CString FolderBesideTheProgram()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString folder(path);
    return folder.Left(folder.ReverseFind('\\')) + "\\phone-exception";
}

// Runs in the death test's own process; returns only when the phone was read without ending it.
void ReadThePhone(const CString& folder)
{
    testsupport::WriteFileText(folder + "\\QTK.ini",
                               "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n");
    platform::device::sim::SimDeviceApi api;
    std::string error;
    if (!api.LoadScenarioText(kTree, &error)) {
        std::fprintf(stderr, "scenario: %s\n", error.c_str());
        return;
    }
    platform::device::SetApi(&api);
    testsupport::RecordingWindow window;
    if (apitest::StartLibrary(window.Handle(), folder) != QTK_OK) {
        std::fprintf(stderr, "the library did not start\n");
        return;
    }
    if (!testsupport::PumpUntil([&] { return !window.Received(WM_QTK_MDMDEVICE_ARRIVAL).empty(); }, 10000)) {
        std::fprintf(stderr, "the phone did not arrive\n");
        return;
    }
    CAppLog log(folder);
    CPhone phone(static_cast<QTKDeviceId>(window.Received(WM_QTK_MDMDEVICE_ARRIVAL)[0].wParam), MODE_AT, &log);
    phone.GetIMEI();
    std::exit(0);
}

TEST(PhoneIoException, EndsTheProgramWithItsOwnCodeAfterTheLogLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CString folder = FolderBesideTheProgram();
    CreateDirectoryA(folder, nullptr);
    DeleteFileA(folder + "\\HalvaneLog.txt");
    EXPECT_EXIT(ReadThePhone(folder), ::testing::ExitedWithCode(static_cast<int>(kPhoneExceptionExitCode)), "");
    EXPECT_NE(testsupport::ReadFileText(folder + "\\HalvaneLog.txt").find("Exception was captured"), std::string::npos);
}

}  // namespace
