// An exception thrown inside the library's read while a phone is read stays inside the library: the
// read answers the general failure code, the core log names the exception once, and the program goes on
// (the tray's own exit after a captured exception is not reached).
#include <gtest/gtest.h>

#include <cstdio>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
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

// The child's exit codes: 0 when every step behaved, another value names the first that did not.
enum ChildExit { kAllWell = 0, kNoStart = 10, kReadNotFailed = 11, kNoExceptionLine = 12, kExceptionLoggedTwice = 13 };

// Runs in the death test's own process, so the library's start and the phone's faults stay there.
void ReadThePhone(const CString& folder)
{
    testsupport::WriteFileText(folder + "\\QTK.ini",
                               "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n");
    platform::device::sim::SimDeviceApi api;
    std::string error;
    if (!api.LoadScenarioText(kTree, &error)) {
        std::fprintf(stderr, "scenario: %s\n", error.c_str());
        std::exit(kNoStart);
    }
    platform::device::SetApi(&api);
    testsupport::RecordingWindow window;
    if (apitest::StartLibrary(window.Handle(), folder) != QTK_OK) std::exit(kNoStart);
    if (!testsupport::PumpUntil([&] { return !window.Received(WM_QTK_MDMDEVICE_ARRIVAL).empty(); },
                                testsupport::kEventBoundMs))
        std::exit(kNoStart);
    const auto id = static_cast<QTKDeviceId>(window.Received(WM_QTK_MDMDEVICE_ARRIVAL)[0].wParam);

    apitest::LogSection section;
    section.Begin();
    QTKHandle handle = QTK_INVALID_HANDLE;
    QTKGetInterfaceHandle(id, "Corvalin Communication Interface", &handle);
    BYTE buffer[64] = {};
    DWORD length = sizeof(buffer);
    if (QTKReadData(id, handle, 2, buffer, &length, 1000) != QTK_ERR_FAILED) std::exit(kReadNotFailed);
    const std::string line = "QTKReadDataEx - Exception caught: simulated interface fault";
    const std::string text = section.Text();
    const size_t at = text.find(line);
    if (at == std::string::npos) std::exit(kNoExceptionLine);
    if (text.find(line, at + 1) != std::string::npos) std::exit(kExceptionLoggedTwice);

    // The phone classes meet only failed reads now and carry on.
    CAppLog log(folder);
    CPhone phone(id, MODE_AT, &log);
    phone.GetIMEI();
    std::exit(kAllWell);
}

TEST(PhoneIoException, StaysInsideTheLibraryAndTheProgramGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CString folder = FolderBesideTheProgram();
    CreateDirectoryA(folder, nullptr);
    DeleteFileA(folder + "\\HalvaneLog.txt");
    EXPECT_EXIT(ReadThePhone(folder), ::testing::ExitedWithCode(kAllWell), "");
    EXPECT_EQ(testsupport::ReadFileText(folder + "\\HalvaneLog.txt").find("Exception was captured"), std::string::npos);
}

}  // namespace
