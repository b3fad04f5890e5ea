// QTKUninitialize while the application's threads are inside the library: four phones with a reader
// each in a long QTKReadData, two whose reads hang and two answered only after 20 s, and a caller
// waiting for an interface of another configuration. Every round must end with each caller back with
// a clean error and the process alive. And a stop refused because a caller stays inside: the next
// start finishes it once the caller has left, and refuses while it has not; starts on several threads
// at once finish it once, and leave a library that serves a phone plugged afterwards.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "platform/win/UniqueHandle.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// The library started with its phone, a reader of the phone held inside the device's driver call (where
// no shutdown signal reaches it), and the stop refused for that reader.
class ApiRefusedStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib.Prepare("apirefused", kIni, apitest::TreeWithALaterPhone());
        ASSERT_EQ(apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()), QTK_OK);
        const QTKDeviceId id = lib.Announced(WM_QTK_DEVICE_ARRIVAL);
        ASSERT_NE(id, QTK_NO_DEVICE_ID);
        QTKHandle handle = QTK_INVALID_HANDLE;
        ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &handle), QTK_OK);
        lib.api->Faults().HoldNth("DeviceIoControl", 1, m_reached.get(), m_release.get());
        m_reader = std::thread([id, handle] {
            BYTE buffer[16];
            DWORD length = sizeof(buffer);
            QTKReadData(id, handle, 2, buffer, &length, 10000);
        });
        ASSERT_EQ(WaitForSingleObject(m_reached.get(), testsupport::kEventBoundMs), WAIT_OBJECT_0);
        ASSERT_EQ(QTKUninitialize(), QTK_ERR_FAILED);
    }
    void TearDown() override
    {
        LetTheReaderGo();
        lib.Finish();
    }

    void LetTheReaderGo()
    {
        SetEvent(m_release.get());
        if (m_reader.joinable()) m_reader.join();
    }
    QTKResultCode Start() { return apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()); }
    // The id of the first arrival announced from now on whose phone has the product id; none after
    // the wait.
    QTKDeviceId NextArrivalOf(std::uint16_t productId)
    {
        const size_t seen = lib.window.Received(WM_QTK_DEVICE_ARRIVAL).size();
        auto descriptor = std::make_unique<QTKUSBDeviceDescriptor>();
        QTKDeviceId found = QTK_NO_DEVICE_ID;
        testsupport::PumpUntil(
            [&] {
                const auto arrivals = lib.window.Received(WM_QTK_DEVICE_ARRIVAL);
                for (size_t i = seen; i < arrivals.size() && found == QTK_NO_DEVICE_ID; ++i) {
                    const auto id = static_cast<QTKDeviceId>(arrivals[i].wParam);
                    if (QTKGetUSBDeviceDescriptor(id, descriptor.get()) == QTK_OK && descriptor->idProduct == productId)
                        found = id;
                }
                return found != QTK_NO_DEVICE_ID;
            },
            testsupport::kEventBoundMs);
        return found;
    }
    // The phone at the id carries a command.
    static void ExpectServed(QTKDeviceId id)
    {
        QTKHandle handle = QTK_INVALID_HANDLE;
        ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &handle), QTK_OK);
        EXPECT_EQ(apitest::Exchange(id, handle, 2, "AT\r\n"), "OK\r\n");
    }

    // The stop's bound for callers inside comes from the module folder's QTK.ini only: short here, so the
    // refusals come soon.
    apitest::ModuleIni m_moduleIni{"1500"};
    apitest::LibraryOnTree lib;

private:
    UniqueHandle m_reached{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle m_release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::thread m_reader;
};

TEST_F(ApiRefusedStop, IsFinishedByTheNextStartOnceTheCallerHasLeft)
{
    // While the reader is still inside, a start refuses rather than answer success on a stopped library.
    EXPECT_EQ(Start(), QTK_ERR_FAILED);

    LetTheReaderGo();
    ASSERT_EQ(Start(), QTK_OK);
    const QTKDeviceId again = NextArrivalOf(0x4a02);
    ASSERT_NE(again, QTK_NO_DEVICE_ID);
    ExpectServed(again);
}

// Several threads start the library at once once the reader has left: one of them finishes the stop,
// the others wait for it, and nothing is freed twice. A start that answers 0 leaves a library that
// serves a phone plugged afterwards.
TEST_F(ApiRefusedStop, StartsTogetherFinishItOnceAndServeAPhonePluggedAfterwards)
{
    LetTheReaderGo();
    apitest::LogSection log;
    log.Begin();
    constexpr int kStarts = 4;
    UniqueHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<QTKResultCode> results(kStarts, QTK_OK);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&, i] {
            WaitForSingleObject(go.get(), testsupport::kEventBoundMs);
            results[i] = Start();
        });
    SetEvent(go.get());
    for (std::thread& t : starts) t.join();

    const std::string text = log.Text();
    EXPECT_EQ(testsupport::Count(text, "the refused stop is finished"), 1);
    EXPECT_EQ(testsupport::Count(text, "CQTKSupervisor::UnInitialize - OK"), 1);
    int started = 0;
    for (QTKResultCode r : results) {
        if (r == QTK_OK)
            ++started;
        else
            EXPECT_EQ(r, QTK_ERR_FAILED);
    }
    ASSERT_GE(started, 1);
    ASSERT_TRUE(lib.api->Plug("phone2", "ehci0:5"));
    const QTKDeviceId later = NextArrivalOf(0x4a22);
    ASSERT_NE(later, QTK_NO_DEVICE_ID);
    ExpectServed(later);
}

}  // namespace
