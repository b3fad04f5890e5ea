// QTKUninitialize while the application's threads are inside the library: four phones with a reader
// each in a long QTKReadData, two whose reads hang and two answered only after 20 s, and a caller
// waiting for an interface of another configuration. Every round must end with each caller back with
// a clean error and the process alive. And a stop refused because a caller stays inside: the next
// start finishes it once the caller has left, and refuses while it has not.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/win/UniqueHandle.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string FourPhones()
{
    std::string tree = "[controller ehci0]\nports = 8\n";
    for (int i = 0; i < 4; ++i) {
        const std::string name = "phone" + std::to_string(i);
        tree += "[device " + name + "]\nvid = 3c1e\npid = 4a02\nserial = TA9200041" + std::to_string(i) +
                "\nmanufacturer = Corvalin\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n"
                "[interface " +
                name +
                ".0]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
                "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
                "classes = r9v\nkind = driver\nset.switch.3 = stay\nset.read = " +
                (i % 2 ? "late:20000" : "hang") + "\n";
    }
    tree += "[events]\n";
    for (int i = 0; i < 4; ++i)
        tree += std::to_string(i) + " = plug phone" + std::to_string(i) + " ehci0:" + std::to_string(i + 1) + "\n";
    return tree;
}

constexpr const char* kIni =
    "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
    "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n[Configuration]\r\nInterfaceTimeout=60000\r\n";

TEST(ApiShutdown, ReadersInsideTheLibraryGetACleanErrorAndNothingIsFreedUnderThem)
{
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        apitest::LibraryOnTree lib;
        lib.Prepare("apishutdown", kIni, FourPhones());
        ASSERT_EQ(apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()), QTK_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return lib.window.Received(WM_QTK_DEVICE_ARRIVAL).size() >= 4; },
                                           testsupport::kEventBoundMs));
        std::vector<std::thread> readers;
        std::atomic<int> started{0};
        std::vector<QTKResultCode> results(4, QTK_OK);
        for (int i = 0; i < 4; ++i) {
            const auto id = static_cast<QTKDeviceId>(lib.window.Received(WM_QTK_DEVICE_ARRIVAL)[i].wParam);
            QTKHandle handle = QTK_INVALID_HANDLE;
            ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &handle), QTK_OK);
            readers.emplace_back([&, i, id, handle] {
                BYTE buffer[64];
                DWORD length = sizeof(buffer);
                ++started;
                results[i] = QTKReadData(id, handle, 2, buffer, &length, 60000);
            });
        }
        // And a caller waiting for an interface that a switch the phone ignores should bring.
        std::atomic<QTKResultCode> waited{QTK_OK};
        const auto first = static_cast<QTKDeviceId>(lib.window.Received(WM_QTK_DEVICE_ARRIVAL)[0].wParam);
        readers.emplace_back([&, first] {
            QTKHandle handle = QTK_INVALID_HANDLE;
            ++started;
            waited = QTKGetInterfaceHandle(first, "Corvalin_DSP_Logger", &handle);
        });
        while (started < 5) Sleep(1);
        Sleep(50 + 20 * round);  // the readers are in their reads, at varying depths
        const DWORD begun = GetTickCount();
        EXPECT_EQ(QTKUninitialize(), QTK_OK);
        for (std::thread& t : readers) t.join();
        EXPECT_LT(GetTickCount() - begun, 10000u);
        for (QTKResultCode r : results) EXPECT_NE(r, QTK_OK);
        EXPECT_NE(waited.load(), QTK_OK);
        // A caller that comes now finds the library closed.
        BYTE buffer[4];
        DWORD length = sizeof(buffer);
        EXPECT_EQ(QTKReadData(0, QTK_INVALID_HANDLE, 2, buffer, &length, 10), QTK_ERR_NOT_INITIALIZED);
        lib.Finish();
    }
}

// The stop's bound for callers inside comes from the module folder's QTK.ini only: short here, so the
// refusals come soon.
class ModuleIni {
public:
    ModuleIni() : m_path(GetModuleFolder() + "QTK.ini")
    {
        testsupport::WriteFileText(m_path, "[Configuration]\r\nThread_Terminate_Wait=1500\r\n");
    }
    ~ModuleIni() { DeleteFileA(m_path); }
    ModuleIni(const ModuleIni&) = delete;
    ModuleIni& operator=(const ModuleIni&) = delete;

private:
    CString m_path;
};

TEST(ApiShutdown, AStopRefusedForACallerInsideIsFinishedByTheNextStartOnceTheCallerHasLeft)
{
    ModuleIni moduleIni;
    apitest::LibraryOnTree lib;
    lib.Prepare("apirefused", kIni, apitest::kOnePhoneTree);
    ASSERT_EQ(apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()), QTK_OK);
    const QTKDeviceId id = lib.Announced(WM_QTK_DEVICE_ARRIVAL);
    ASSERT_NE(id, QTK_NO_DEVICE_ID);
    QTKHandle handle = QTK_INVALID_HANDLE;
    ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &handle), QTK_OK);

    // A reader held inside the device's driver call, where no shutdown signal reaches it.
    UniqueHandle reached(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    lib.api->Faults().HoldNth("DeviceIoControl", 1, reached.get(), release.get());
    std::thread reader([&] {
        BYTE buffer[16];
        DWORD length = sizeof(buffer);
        QTKReadData(id, handle, 2, buffer, &length, 10000);
    });
    ASSERT_EQ(WaitForSingleObject(reached.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(QTKUninitialize(), QTK_ERR_FAILED);
    // While it is still inside, a start refuses rather than answer success on a stopped library.
    EXPECT_EQ(apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()), QTK_ERR_FAILED);

    SetEvent(release.get());
    reader.join();
    const size_t before = lib.window.Received(WM_QTK_DEVICE_ARRIVAL).size();
    ASSERT_EQ(apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()), QTK_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return lib.window.Received(WM_QTK_DEVICE_ARRIVAL).size() > before; },
                                       testsupport::kEventBoundMs));
    const auto again = static_cast<QTKDeviceId>(lib.window.Received(WM_QTK_DEVICE_ARRIVAL)[before].wParam);
    ASSERT_EQ(QTKFindInterfaceHandle(again, "Corvalin Test Command", &handle), QTK_OK);
    EXPECT_EQ(apitest::Exchange(again, handle, 2, "AT\r\n"), "OK\r\n");
    lib.Finish();
}

}  // namespace
