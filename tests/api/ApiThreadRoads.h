// Helpers of the tests whose roads could hang a thread inside the library for good: a watchdog that
// ends the program and names the road, bounded calls on threads of their own, an application's log
// window on a thread of its own, and a detection callback that runs the test's action.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace apitest::roads {

constexpr QTKResultCode kNotReturned = -1;

inline constexpr const char* kIni =
    "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
    "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n";
// Read from the module folder's QTK.ini until a start names the test's folder.
inline constexpr const char* kModuleLogging = "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n";

// A road that has not come back within the bound hangs for good: its thread cannot be joined, and the
// library's locks it holds would hang every later test, so the program ends here and names it.
inline void WatchdogUntil(const char* road, const std::function<bool()>& done)
{
    if (testsupport::PumpUntil(done, testsupport::kEventBoundMs)) return;
    std::printf("WATCHDOG: %s has not come back within %lu ms: it hangs, the program ends here\n", road,
                static_cast<unsigned long>(testsupport::kEventBoundMs));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
}

// A Win32 thread that runs the body once.
inline HANDLE StartThread(std::function<void()> body)
{
    auto* owned = new std::function<void()>(std::move(body));
    return CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
            (*run)();
            return 0;
        },
        owned, 0, nullptr);
}

inline void JoinWithin(const char* road, HANDLE thread)
{
    WatchdogUntil(road, [thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
    CloseHandle(thread);
}

// The thread ends by itself, with exit code 0: nothing ended it from outside.
inline void ExpectEndsByItself(const char* road, HANDLE thread)
{
    WatchdogUntil(road, [thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
    DWORD ended = 87;
    EXPECT_TRUE(GetExitCodeThread(thread, &ended));
    EXPECT_EQ(ended, 0u);
}

// The call on a thread of its own, its return bounded by the watchdog.
inline QTKResultCode Bounded(const char* road, const std::function<QTKResultCode()>& call)
{
    std::atomic<QTKResultCode> result{kNotReturned};
    JoinWithin(road, StartThread([&] { result = call(); }));
    return result;
}

// An application's log window on a thread of its own: it keeps the text of each line it receives and
// hands it, in its handler, to onLine with whether another thread sent it (and waits for it); any
// other message the window gets goes to onOther. Between its messages the thread runs what the test
// gives it.
class LogWindowThread {
public:
    using OnLine = std::function<void(const std::string& text, bool fromAnotherThread)>;
    using OnOther = std::function<void(UINT id, WPARAM wParam, LPARAM lParam)>;
    explicit LogWindowThread(OnLine onLine = nullptr, OnOther onOther = nullptr)
        : m_onLine(std::move(onLine)), m_onOther(std::move(onOther))
    {
        m_thread = StartThread([this] { Main(); });
        WatchdogUntil("the log window's start", [this] { return m_window.load() != nullptr; });
    }
    ~LogWindowThread()
    {
        m_stop = true;
        JoinWithin("the log window's end", m_thread);
    }
    LogWindowThread(const LogWindowThread&) = delete;
    LogWindowThread& operator=(const LogWindowThread&) = delete;

    HWND Handle() const { return m_window; }
    DWORD ThreadId() const { return GetWindowThreadProcessId(m_window, nullptr); }
    // Runs the work on the window's thread and waits for it to return.
    void Run(const char* road, std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_work = std::move(work);
        }
        WatchdogUntil(road, [this] {
            std::lock_guard<std::mutex> guard(m_lock);
            return !m_work;
        });
    }
    // The lines received so far that hold the part.
    int Lines(const std::string& part)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const std::string& text : m_texts) n += text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // True when the lines that hold the parts came in that order, each after the one before.
    bool InOrder(const std::vector<std::string>& parts)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t next = 0;
        for (const std::string& text : m_texts)
            if (next < parts.size() && text.find(parts[next]) != std::string::npos) ++next;
        return next == parts.size();
    }

private:
    void Main()
    {
        testsupport::RecordingWindow window;
        window.onMessage = [this](UINT id, WPARAM wParam, LPARAM lParam) {
            if (id != WM_QTK_LOG_CORE_MESSAGE) {
                if (m_onOther) m_onOther(id, wParam, lParam);
                return;
            }
            const bool sent = InSendMessage() != FALSE;
            const std::string text = (*reinterpret_cast<QTKLogRecord**>(wParam))->text;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_texts.push_back(text);
            }
            if (m_onLine) m_onLine(text, sent);
        };
        m_window = window.Handle();
        while (!m_stop) {
            std::function<void()> work;
            testsupport::PumpUntil(
                [&] {
                    std::lock_guard<std::mutex> guard(m_lock);
                    work = m_work;
                    return m_stop || work;
                },
                testsupport::kEventBoundMs);
            if (!work) continue;
            work();
            std::lock_guard<std::mutex> guard(m_lock);
            m_work = nullptr;
        }
    }

    OnLine m_onLine;
    OnOther m_onOther;
    HANDLE m_thread = nullptr;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::function<void()> m_work;
    std::vector<std::string> m_texts;
};

// What a detection callback does with its first record, once.
struct CallbackProbe {
    std::function<QTKResultCode()> action;
    std::atomic<QTKResultCode> result{kNotReturned};
    std::atomic<int> records{0};

    static void __stdcall Callback(void* context, void* /*record*/)
    {
        auto* self = static_cast<CallbackProbe*>(context);
        if (self->records++ == 0 && self->action) self->result = self->action();
    }
};

// The serial number in the interface names of the second phone, which the tests plug.
inline constexpr const char* kSecondPhoneSerial = "TA92000418";

// True for a detection record of the second phone: plugged, or found by a start's scan (which gives the
// name in lower case).
inline bool OfTheSecondPhone(const void* record)
{
    const char* name = static_cast<const QTKNotifyStruct*>(record)->symbolicName;
    std::string lower = name ? name : "";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string serial = kSecondPhoneSerial;
    for (char& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(serial) != std::string::npos;
}

// The library on a tree with a phone plugged from the start and a second one to plug, its window
// registered; every start and stop bounded by the watchdog.
class RoadsFixture : public ::testing::Test {
protected:
    void SetUp() override { lib.Prepare("apistartstop", kIni, apitest::TreeWithALaterPhone()); }
    void TearDown() override
    {
        Bounded("the stop at the test's end", [] { return QTKUninitialize(); });
        lib.Finish();
        QTKSetInitMode(QTK_INITMODE_NORMAL);
    }

    QTKResultCode Start()
    {
        return Bounded("a start", [this] { return apitest::StartLibrary(lib.window.Handle(), lib.dir->Path()); });
    }
    static QTKResultCode Stop()
    {
        return Bounded("a stop", [] { return QTKUninitialize(); });
    }
    // The init record of detection mode with the pair as its first callback.
    std::unique_ptr<QTKInitParams> DetectionRecord(void* context, QTKDetectionCallback callback)
    {
        std::unique_ptr<QTKInitParams> params = apitest::InitRecord(lib.window.Handle(), lib.dir->Path());
        params->initMode = QTK_INITMODE_DETECTION;
        params->detectionCallback = {context, callback};
        return params;
    }
    std::unique_ptr<QTKInitParams> DetectionRecord(CallbackProbe& probe)
    {
        return DetectionRecord(&probe, &CallbackProbe::Callback);
    }
    // Starts the library and waits for the announcement of the phone plugged from the start.
    void StartWithItsPhone()
    {
        lib.window.Clear();
        ASSERT_EQ(Start(), QTK_OK);
        ASSERT_NE(lib.Announced(WM_QTK_DEVICE_ARRIVAL), QTK_NO_DEVICE_ID);
    }
    size_t Arrivals() const { return lib.window.Received(WM_QTK_DEVICE_ARRIVAL).size(); }
    // The phone of the first arrival announced after the ones seen carries a command.
    void ExpectArrivalServed(size_t seen)
    {
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Arrivals() > seen; }, testsupport::kEventBoundMs));
        const auto id = static_cast<QTKDeviceId>(lib.window.Received(WM_QTK_DEVICE_ARRIVAL)[seen].wParam);
        QTKHandle handle = QTK_INVALID_HANDLE;
        ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &handle), QTK_OK);
        EXPECT_EQ(apitest::Exchange(id, handle, 2, "AT\r\n"), "OK\r\n");
    }

    // A stop that waits for a thread which cannot end waits ten minutes: past the watchdog.
    apitest::ModuleIni m_moduleIni{"600000", kModuleLogging};
    apitest::LibraryOnTree lib;
};

}  // namespace apitest::roads
