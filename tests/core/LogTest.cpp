// Core log: line format, line breaks, file name, level mask, window sink, write-back, long module folder; log text.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "platform/log/LogText.h"
#include "platform/win/UniqueHandle.h"
#include "tests/core/DeepFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testsupport::kEventBoundMs;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends in a line break";
    return lines;
}

CString LocalText(std::time_t when, const char* format)
{
    std::tm local{};
    localtime_s(&local, &when);
    char text[64] = {};
    std::strftime(text, sizeof(text), format, &local);
    return text;
}

std::string IniValue(const char* key)
{
    char value[64] = {};
    GetPrivateProfileStringA("CORE_LOGGING", key, "", value, sizeof(value), GetModuleFolder() + "QTK.ini");
    return value;
}

// Every test starts with no logger, no log file and a QTK.ini of its own in the module folder.
class CoreLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        CQTKSettings::SetIniFilePath("");
        Reset();
    }
    void TearDown() override
    {
        QTKSetLoggerHandle(nullptr);
        Reset();
        DeleteFileA(GetModuleFolder() + "QTK.ini");
    }

    static void Reset()
    {
        qtk::log::Delete();
        for (const CString& file : LogFiles()) DeleteFileA(file);
    }

    // Writes the CORE_LOGGING lines (nullptr: no section at all) and lets the logger read them.
    static void Configure(const char* coreLogging)
    {
        std::string ini = "[Other]\r\nLevel=0xF\r\n";
        if (coreLogging) ini += std::string("[CORE_LOGGING]\r\n") + coreLogging + "\r\n";
        ASSERT_TRUE(WriteFileText(GetModuleFolder() + "QTK.ini", ini));
        qtk::log::GetOrCreateAndConfigure();
    }

    static std::vector<CString> LogFiles()
    {
        std::vector<CString> files;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(GetModuleFolder() + "*QTK_Lib.log", &found);
        if (search != INVALID_HANDLE_VALUE) {
            do files.push_back(GetModuleFolder() + found.cFileName);
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        return files;
    }

    static std::string LogText()
    {
        CString path = qtk::log::CurrentFilePath();
        return path.IsEmpty() ? std::string() : ReadFileText(path);
    }
};

TEST_F(CoreLog, LinesAndFileNameMatchTheFormatByteForByte)
{
    Configure("Level=0xF");
    std::time_t before = std::time(nullptr);
    QTKLog(7, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "text %d", 5);
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_API, "no device");
    QTKLog(1234, QTK_LOG_VERBOSE, QTK_LOGCAT_DIAG, "%s", std::string(5000, 'L').c_str());  // no length limit
    QTKLog(12, QTK_LOG_NORMAL | QTK_LOG_WARNING, QTK_LOGCAT_TCI, "two bits");
    QTKLog(12, 16, QTK_LOGCAT_TCI, "not in the mask");
    std::time_t after = std::time(nullptr);

    CString path = qtk::log::CurrentFilePath();
    CString name = path.Mid(GetModuleFolder().GetLength());
    EXPECT_EQ(path.Left(GetModuleFolder().GetLength()), GetModuleFolder());
    EXPECT_TRUE(name == LocalText(before, "%m_%d_%H_%M_") + "QTK_Lib.log" ||
                name == LocalText(after, "%m_%d_%H_%M_") + "QTK_Lib.log")
        << name.GetString();

    const CString tid = CString::FormatS("[%#010lx] ", GetCurrentThreadId());
    const std::string expected[] = {
        (tid + "E(02) [0007] text 5").str(),
        (tid + "N(00) [----] no device").str(),
        (tid + "V(06) [1234] " + std::string(5000, 'L').c_str()).str(),
        (tid + "?(05) [0012] two bits").str(),
    };
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_GE(lines[i].size(), 9u);
        std::string time = lines[i].substr(0, 9);
        EXPECT_TRUE(time == LocalText(before, "%H:%M:%S ").str() || time == LocalText(after, "%H:%M:%S ").str() ||
                    (time > LocalText(before, "%H:%M:%S ").str() && time < LocalText(after, "%H:%M:%S ").str()))
            << time;
        EXPECT_EQ(lines[i].substr(9), expected[i]);
    }
}

// A line break inside a text (CR LF, a lone CR or a lone LF) continues the entry on a line that begins with
// a tab: whatever a phone's string holds, no line of the file begins with it.
TEST_F(CoreLog, LineBreakInTextContinuesOnALineOfItsOwnThatBeginsWithATab)
{
    Configure("Level=1");
    QTKLog(3, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "ProdDesc = (%s) ",
           "Phone\r\n00:00:00 [0x00000001] N(00) [----] x\rb\nc");
    QTKLog(3, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "ends in a break\n");
    QTKLog(3, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "next");
    const std::string expected[] = {"N(02) [0003] ProdDesc = (Phone",
                                    "\t00:00:00 [0x00000001] N(00) [----] x",
                                    "\tb",
                                    "\tc) ",
                                    "N(02) [0003] ends in a break",
                                    "",
                                    "N(02) [0003] next"};
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), std::size(expected)) << LogText();
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool entry = expected[i].rfind("N(", 0) == 0;
        EXPECT_EQ(entry ? lines[i].substr(std::min<size_t>(lines[i].size(), 22)) : lines[i], expected[i]) << i;
    }
}

// Outside text as a log line shows it: the whole counted text, control characters escaped, a backslash
// doubled so that no escape can be forged, every other byte as it is.
TEST(LogText, ControlCharactersAreEscapedOverTheWholeCountedText)
{
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"Corvalin Phone", "Corvalin Phone"},
        {"a\r\nb\rc\nd", "a\\r\\nb\\rc\\nd"},
        {std::string("before\0after", 12), "before\\0after"},
        {"tab\there", "tab\\there"},
        {"\x1b[31m\x07\x7f", "\\x1B[31m\\x07\\x7F"},
        {"C:\\path\\n", "C:\\\\path\\\\n"},
        {"caf\xe9 \x85", "caf\xe9 \x85"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::LogText(CString(c.text.data(), static_cast<int>(c.text.size()))).str(), c.shown) << c.shown;
    EXPECT_EQ(platform::LogText("a\0b", 3).str(), "a\\0b");
    EXPECT_EQ(platform::LogText(nullptr, 3).str(), "");
}

TEST_F(CoreLog, LevelMaskFromQtkIni)
{
    struct Case {
        const char* coreLogging;  // nullptr: no CORE_LOGGING section
        const char* letters;      // of the lines N, W, E, V that reach the file; "" means no file at all
    } cases[] = {
        {nullptr, ""},
        {"Flush=1", ""},
        {"Level=5", "NE"},
        {"Level=0x5", "NE"},
        {"Level=5,3", "NE"},
        {"Level=0x0000000F", "NWEV"},
        {"Level=8 ; verbose only", "V"},
        {"Level=a", "WV"},  // hexadecimal
        {"Level=;off", ""},
        {"Level=zz", ""},
    };
    for (const Case& c : cases) {
        Reset();
        Configure(c.coreLogging);
        for (std::int32_t level : {QTK_LOG_NORMAL, QTK_LOG_WARNING, QTK_LOG_ERROR, QTK_LOG_VERBOSE})
            QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "level %d", level);
        std::string letters;
        for (const std::string& line : Lines(LogText())) letters += line.substr(9 + 13, 1);
        EXPECT_EQ(letters, c.letters) << (c.coreLogging ? c.coreLogging : "(none)");
        if (!*c.letters) {
            EXPECT_TRUE(LogFiles().empty()) << (c.coreLogging ? c.coreLogging : "(none)");
            EXPECT_TRUE(qtk::log::CurrentFilePath().IsEmpty());
        }
    }
}

TEST_F(CoreLog, FlushSettingDecidesWhenLinesReachTheDisk)
{
    Configure("Level=1\r\nFlush=0");
    QTKLog(1, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "buffered");
    CString path = qtk::log::CurrentFilePath();
    EXPECT_EQ(ReadFileText(path), "");
    qtk::log::Delete();
    EXPECT_EQ(Lines(ReadFileText(path)).size(), 1u);
    EXPECT_EQ(IniValue("Flush"), "0");
    EXPECT_EQ(IniValue("Level"), "0x00000001");

    Configure("Level=1\r\nFlush=1");
    QTKLog(1, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "flushed");
    EXPECT_EQ(Lines(ReadFileText(path)).size(), 2u);  // the same minute's file is appended to
}

TEST_F(CoreLog, ShutdownWritesBackValuesSetThroughTheApi)
{
    Configure("Level=5\r\nFlush=1");
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_NO_THREAD;
    ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    QTKCoreLoggingParams logging{0xB, 3};
    EXPECT_EQ(QTKSetCoreLogging(&logging), QTK_OK);
    EXPECT_EQ(QTKUninitialize(), QTK_OK);
    EXPECT_EQ(IniValue("Level"), "0x0000000b");
    EXPECT_EQ(IniValue("Flush"), "3");
}

// Copies each record during the send: it lives only that long.
struct ReceivedLine {
    QTKDeviceId deviceId;
    std::int32_t level;
    std::int32_t category;
    std::string text;
};

ReceivedLine CopyRecord(WPARAM wParam)
{
    const QTKLogRecord* record = *reinterpret_cast<QTKLogRecord* const*>(wParam);
    return {record->deviceId, record->level, record->category, record->text};
}

TEST_F(CoreLog, LogWindowTakesTheLinesUntilInitialisationClearsIt)
{
    Configure("Level=0xF");
    testsupport::RecordingWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    std::vector<ReceivedLine> received;
    window.onMessage = [&](UINT id, WPARAM wParam, LPARAM lParam) {
        if (id == WM_QTK_LOG_CORE_MESSAGE && lParam == 0) received.push_back(CopyRecord(wParam));
    };

    EXPECT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
    QTKLog(9, QTK_LOG_WARNING, QTK_LOGCAT_HC_MODEM, "to the %s", "window");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].text, "QTKSetLoggerHandle (->), 0");
    EXPECT_EQ(received[1].deviceId, 9);
    EXPECT_EQ(received[1].level, QTK_LOG_WARNING);
    EXPECT_EQ(received[1].category, QTK_LOGCAT_HC_MODEM);
    EXPECT_EQ(received[1].text, "to the window");  // the text alone, without the line prefix
    std::vector<std::string> fileLines = Lines(LogText());
    ASSERT_EQ(fileLines.size(), 1u);  // only the entry line, logged before the window was set
    EXPECT_NE(fileLines[0].find("QTKSetLoggerHandle (<-)"), std::string::npos);

    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_NO_THREAD;
    ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    size_t windowLines = received.size();
    QTKLog(9, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "back to the file");
    EXPECT_EQ(received.size(), windowLines);
    EXPECT_NE(LogText().find("[0009] back to the file\r\n"), std::string::npos);
    EXPECT_EQ(QTKUninitialize(), QTK_OK);
}

// A Win32 thread whose join is bounded, so a deadlock fails the test instead of hanging it.
class BoundedThread {
public:
    explicit BoundedThread(std::function<void()> body) : m_body(std::move(body))
    {
        m_handle = CreateThread(nullptr, 0, &BoundedThread::Entry, this, 0, nullptr);
    }
    ~BoundedThread() { EXPECT_TRUE(Join(kEventBoundMs)); }
    bool Join(DWORD timeoutMs)
    {
        if (!m_handle) return true;
        if (WaitForSingleObject(m_handle, timeoutMs) != WAIT_OBJECT_0) return false;
        CloseHandle(m_handle);
        m_handle = nullptr;
        return true;
    }

private:
    static DWORD WINAPI Entry(void* self)
    {
        static_cast<BoundedThread*>(self)->m_body();
        return 0;
    }
    std::function<void()> m_body;
    HANDLE m_handle = nullptr;
};

// A log window owned by a thread of its own, as an application's window usually is.
class WindowThread {
public:
    explicit WindowThread(std::function<void(const ReceivedLine&)> onLine = nullptr) : m_onLine(std::move(onLine))
    {
        m_thread = std::make_unique<BoundedThread>([this] { Run(); });
        EXPECT_EQ(WaitForSingleObject(m_ready, kEventBoundMs), WAIT_OBJECT_0);
    }
    ~WindowThread()
    {
        m_stop = true;
        EXPECT_TRUE(m_thread->Join(kEventBoundMs));
        CloseHandle(m_ready);
    }
    HWND Handle() const { return m_window; }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_texts;
    }

private:
    void Run()
    {
        testsupport::RecordingWindow window;
        window.onMessage = [this](UINT id, WPARAM wParam, LPARAM) {
            if (id != WM_QTK_LOG_CORE_MESSAGE) return;
            ReceivedLine line = CopyRecord(wParam);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_texts.push_back(line.text);
            }
            if (m_onLine) m_onLine(line);
        };
        m_window = window.Handle();
        SetEvent(m_ready);
        testsupport::PumpUntil([this] { return m_stop.load(); }, 4 * kEventBoundMs);
    }

    std::function<void(const ReceivedLine&)> m_onLine;
    HANDLE m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> m_stop{false};
    HWND m_window = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::unique_ptr<BoundedThread> m_thread;
};

// The log window's thread hangs in its handler of the line "first" until let go; the thread that sent
// that line stays in its send meanwhile, with the lines logged after it waiting behind.
class HungWindow {
public:
    HungWindow()
        : m_window([this](const ReceivedLine& line) {
              if (line.text == "first") WaitForSingleObject(m_release.get(), kEventBoundMs);
          })
    {
    }
    HWND Handle() const { return m_window.Handle(); }
    std::vector<std::string> Texts() { return m_window.Texts(); }
    // Sends "first" from a thread of its own and returns once the window hangs in its handler.
    bool Hang()
    {
        m_sender.reset(CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                QTKLog(1, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "first");
                return 0;
            },
            nullptr, 0, nullptr));
        return testsupport::PumpUntil(
            [this] {
                const std::vector<std::string> texts = m_window.Texts();
                return std::find(texts.begin(), texts.end(), "first") != texts.end();
            },
            kEventBoundMs);
    }
    HANDLE Sender() const { return m_sender.get(); }
    // Lets the window go on; true once the sender has come back from its send (or was ended).
    bool LetGo()
    {
        SetEvent(m_release.get());
        return WaitForSingleObject(m_sender.get(), kEventBoundMs) == WAIT_OBJECT_0;
    }

private:
    UniqueHandle m_release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle m_sender;
    WindowThread m_window;
};

TEST_F(CoreLog, WindowHandlerThatLogsOrWaitsForALoggingThreadDoesNotDeadlock)
{
    Configure("Level=0xF");
    std::atomic<int> helperTimeouts{0};
    WindowThread window([&](const ReceivedLine& line) {
        if (line.text.rfind("main ", 0) != 0) return;
        QTKLog(line.deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "echo %s", line.text.c_str());
        BoundedThread helper(
            [&] { QTKLog(line.deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "helper %s", line.text.c_str()); });
        if (!helper.Join(kEventBoundMs / 4)) ++helperTimeouts;
    });
    ASSERT_NE(window.Handle(), nullptr);
    ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);

    std::vector<std::string> expected = {"QTKSetLoggerHandle (->), 0"};
    for (int i = 0; i < 4; ++i) {
        std::string main = "main " + std::to_string(i);
        expected.insert(expected.end(), {main, "echo " + main, "helper " + main});
    }
    BoundedThread logging([] {
        for (int i = 0; i < 4; ++i) QTKLog(static_cast<QTKDeviceId>(i), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "main %d", i);
    });
    if (!logging.Join(kEventBoundMs)) {
        // The logger lock is held for good now: nothing in this process could log again, so stop here.
        ADD_FAILURE() << "the log window's handler and the logging thread deadlocked";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    EXPECT_EQ(helperTimeouts.load(), 0);
    EXPECT_EQ(window.Texts(), expected);
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), QTK_OK);
}

TEST_F(CoreLog, AHungLogWindowHoldsABoundedQueueAndHearsWhatWasDropped)
{
    Configure("Level=0xF");
    HungWindow window;
    ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
    ASSERT_TRUE(window.Hang());
    constexpr int kLines = 5000;
    for (int i = 0; i < kLines; ++i) QTKLog(2, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "line %d", i);
    const std::size_t waiting = qtk::log::PendingWindowLines();
    EXPECT_TRUE(window.LetGo());
    EXPECT_LT(waiting, 2000u);

    QTKLog(3, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "after");  // room again: the drop count goes first
    const std::vector<std::string> texts = window.Texts();
    const int delivered = static_cast<int>(
        std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("line ", 0) == 0; }));
    EXPECT_EQ(static_cast<std::size_t>(delivered), waiting);
    EXPECT_EQ(texts.back(), "after");
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2],
              "QTKLog - " + std::to_string(kLines - delivered) + " lines were not sent to the log window");
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), QTK_OK);
}

// A hung log window with lines waiting for it and more refused. When the window is cleared, or the logger
// deleted (the end of a stop), the waiting lines go to the file before the call returns, in order and
// with the thread that logged them, and after them the count of those refused; the old window gets none
// of them once it is free.
TEST_F(CoreLog, LinesWaitingForTheWindowGoToTheFileWhenItIsClearedOrTheLogEnds)
{
    const struct {
        const char* road;
        std::function<void()> end;
        int ownRefusedLines;  // lines of the ending call itself that the full queue refuses
    } roads[] = {
        {"QTKSetLoggerHandle(NULL)", [] { QTKSetLoggerHandle(nullptr); }, 1},
        {"the logger deleted", [] { qtk::log::Delete(); }, 0},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        Reset();
        Configure("Level=0xF");
        QTKLog(0, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "before the window");  // opens the file
        const CString path = qtk::log::CurrentFilePath();
        ASSERT_FALSE(path.IsEmpty());
        HungWindow window;
        ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
        ASSERT_TRUE(window.Hang());
        constexpr int kLines = 1100;
        for (int i = 0; i < kLines; ++i) QTKLog(2, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "line %d", i);
        const int waiting = static_cast<int>(qtk::log::PendingWindowLines());
        ASSERT_LT(waiting, kLines);
        road.end();
        EXPECT_TRUE(window.LetGo());

        const std::string text = ReadFileText(path);
        char thread[16] = {};
        std::snprintf(thread, sizeof(thread), "[%#010lx]", static_cast<unsigned long>(GetCurrentThreadId()));
        // The waiting lines in order, each once, then the count.
        size_t at = 0;
        int inFile = 0;
        for (; inFile < waiting; ++inFile) {
            const size_t next =
                text.find(std::string(thread) + " N(02) [0002] line " + std::to_string(inFile) + "\r\n", at);
            if (next == std::string::npos) break;
            at = next;
        }
        EXPECT_EQ(inFile, waiting);
        EXPECT_EQ(testsupport::Count(text, "] line "), waiting);
        const std::string dropped = "QTKLog - " + std::to_string(kLines - waiting + road.ownRefusedLines) +
                                    " lines were not sent to the log window\r\n";
        EXPECT_NE(text.find(dropped, at), std::string::npos) << dropped;
        const std::vector<std::string> received = window.Texts();
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [](const std::string& t) { return t.rfind("line ", 0) == 0; }),
                  0);
    }
}

// The thread sending a line is ended in its send, as the stop ends a library thread that outlasts its
// wait: the line that waited behind it goes out with the next thread's line, in order.
TEST_F(CoreLog, ASenderEndedInItsSendHandsItsPlaceToTheNextThread)
{
    Configure("Level=0xF");
    HungWindow window;
    ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
    ASSERT_TRUE(window.Hang());
    QTKLog(2, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "behind the sender");
    EXPECT_EQ(qtk::log::PendingWindowLines(), 1u);
    ASSERT_TRUE(TerminateThread(window.Sender(), 87));
    ASSERT_EQ(WaitForSingleObject(window.Sender(), kEventBoundMs), WAIT_OBJECT_0);
    ASSERT_TRUE(window.LetGo());
    QTKLog(3, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "after the sender's end");
    const std::vector<std::string> texts = window.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"behind the sender", "after the sender's end"}));
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), QTK_OK);
}

// The window's own thread sends its line, and another thread logs on and on meanwhile (a detection
// callback that calls the library in a loop): the window's thread sends a turn of that thread's lines and
// comes back while the other still logs, which then sends its own.
TEST_F(CoreLog, AThreadThatKeepsLoggingDoesNotHoldTheWindowsThreadInItsSendForGood)
{
    Configure("Level=0xF");
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedWhileLogging{false};
    std::unique_ptr<BoundedThread> logging;
    testsupport::RecordingWindow window;
    window.onMessage = [&](UINT id, WPARAM wParam, LPARAM) {
        if (id != WM_QTK_LOG_CORE_MESSAGE || CopyRecord(wParam).text != "the window's own line" || logging) return;
        logging = std::make_unique<BoundedThread>([&] {
            const ULONGLONG bound = GetTickCount64() + kEventBoundMs;
            while (!returned && GetTickCount64() < bound) QTKLog(2, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "on and on");
            returnedWhileLogging = returned.load();
        });
        // The line of the other thread waits behind this one: this thread sends it next.
        ASSERT_TRUE(testsupport::PumpUntil([] { return qtk::log::PendingWindowLines() > 0; }, kEventBoundMs));
    };
    ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
    QTKLog(1, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "the window's own line");
    returned = true;
    // What still waits goes to the file: the other thread's turn ends with the line it sends now.
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), QTK_OK);
    ASSERT_TRUE(logging);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return logging->Join(0); }, kEventBoundMs));
    EXPECT_TRUE(returnedWhileLogging.load());
}

TEST_F(CoreLog, LinesOfConcurrentThreadsReachTheWindowInEachThreadsOrder)
{
    Configure("Level=0xF");
    WindowThread window;
    ASSERT_EQ(QTKSetLoggerHandle(window.Handle()), QTK_OK);
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    {
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.push_back(std::make_unique<BoundedThread>([t] {
                for (int i = 0; i < kLines; ++i)
                    QTKLog(static_cast<QTKDeviceId>(t), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "t%d %d", t, i);
            }));
    }
    // A thread returns only once the lines it found queued are sent, so all have arrived by now.
    int next[kThreads] = {};
    int count = 0;
    for (const std::string& text : window.Texts()) {
        int t = -1;
        int i = -1;
        if (std::sscanf(text.c_str(), "t%d %d", &t, &i) != 2) continue;
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        EXPECT_EQ(i, next[t]) << text;
        next[t] = i + 1;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), QTK_OK);
}

// The probe DLL copied into a folder beyond the path limit, and loaded from there.
class DeepProbe {
public:
    DeepProbe() : m_scratch("deeplog"), m_deep(m_scratch)
    {
        EXPECT_GT(m_deep.Path().GetLength(), MAX_PATH);
        EXPECT_TRUE(CQTKFileUtil::CreateNewFile(m_deep.Path() + "\\marker"));
        const CString dll = m_deep.Path() + "\\qtk_log_probe.dll";
        EXPECT_TRUE(CopyFileW(AnsiToWide(CQTKFileUtil::MakeLongPath(GetModuleFolder() + "qtk_log_probe.dll")).c_str(),
                              AnsiToWide(CQTKFileUtil::MakeLongPath(dll)).c_str(), FALSE));
        module.reset(LoadLibraryW(AnsiToWide(CQTKFileUtil::MakeLongPath(dll)).c_str()));
        EXPECT_TRUE(module) << GetLastError();
    }
    const CString& Path() const { return m_deep.Path(); }
    template <typename Fn>
    Fn Export(const char* name)
    {
        return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module.get(), name))) : nullptr;
    }

private:
    testsupport::ScratchDir m_scratch;
    coretest::DeepFolder m_deep;

public:
    UniqueModule module;  // unloaded before its folder goes
};

TEST(CoreLogLongFolder, TIPublicIdIsAppendedInAModuleFolderBeyondThePathLimit)
{
    DeepProbe deep;
    auto record = deep.Export<void (*)(const char*)>("ProbePublicIdInModuleFolder");
    ASSERT_NE(record, nullptr);
    record("00112233445566778899aabbccddeeff00112233");
    record("ffeeddccbbaa99887766554433221100ffeeddcc");
    deep.module.reset();

    CQTKLongPathFile file;
    ASSERT_TRUE(
        file.Open(AnsiToWide(deep.Path() + "\\TIPublicID.txt").c_str(), CFile::modeRead | CFile::shareDenyNone));
    std::vector<std::string> lines;
    for (CString line; file.ReadString(line);) lines.push_back(line.str());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(8), "  PublicID: 00112233445566778899aabbccddeeff00112233");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].substr(8), "  PublicID: ffeeddccbbaa99887766554433221100ffeeddcc");
}

TEST(CoreLogLongFolder, LogIsCreatedAndWrittenInAModuleFolderBeyondThePathLimit)
{
    DeepProbe deep;
    UniqueModule& module = deep.module;
    ASSERT_TRUE(module);
    using Probe = int (*)(char*, int);
    auto probe =
        reinterpret_cast<Probe>(reinterpret_cast<void*>(GetProcAddress(module.get(), "ProbeLogInModuleFolder")));
    ASSERT_NE(probe, nullptr);
    std::vector<char> buffer(4096, '\0');
    ASSERT_GT(probe(buffer.data(), static_cast<int>(buffer.size())), 0);
    module.reset();

    CString path = buffer.data();
    EXPECT_EQ(path.Left(deep.Path().GetLength() + 1), deep.Path() + "\\");  // the DLL's folder, not ours
    EXPECT_EQ(path.Right(11), "QTK_Lib.log");
    ASSERT_TRUE(CQTKFileUtil::FileExists(path));
    CQTKLongPathFile file;
    ASSERT_TRUE(file.Open(AnsiToWide(path).c_str(), CFile::modeRead | CFile::shareDenyNone));
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.Mid(9 + 13), "E(02) [0003] written from a deep folder");
    EXPECT_FALSE(file.ReadString(line));
}

}  // namespace
