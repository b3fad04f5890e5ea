// Core log: level filter, file sink with the start-time name, and the log-window sink.
#include "phonelib/core/QTKLog.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLock.h"
#include "phonelib/core/QTKLogLineHooks.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "platform/afx/AfxSync.h"
#include "platform/log/LogText.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace {

const char kSection[] = "CORE_LOGGING";

CString LocalTimeText(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (localtime_s(&local, &now) == 0) std::strftime(text, sizeof(text), format, &local);
    return text;
}

const char* LevelLetter(std::int32_t level)
{
    switch (level) {
        case QTK_LOG_NORMAL:
            return "N";
        case QTK_LOG_WARNING:
            return "W";
        case QTK_LOG_ERROR:
            return "E";
        case QTK_LOG_VERBOSE:
            return "V";
        default:
            return "?";
    }
}

class CQTKLogger {
public:
    virtual ~CQTKLogger()
    {
        m_file.reset();
        CQTKSettings::SetString(kSection, "Flush", CString::FormatS("%d", m_flush));
        CQTKSettings::SetString(kSection, "Level", CString::FormatS("0x%08x", m_levelMask));
    }

    // A key that is missing or unreadable leaves its value as it is.
    void ReadSettings()
    {
        CString value;
        unsigned mask = 0;
        if (CQTKSettings::GetToken(kSection, "Level", 0, value) == QTK_OK && std::sscanf(value, "%x", &mask) == 1)
            m_levelMask = mask;
        int flush = 0;
        if (CQTKSettings::GetString(kSection, "Flush", value) == QTK_OK && std::sscanf(value, "%d", &flush) == 1)
            m_flush = flush;
    }

    bool Passes(std::int32_t level) const
    {
        return (static_cast<std::uint32_t>(level) & m_levelMask) == static_cast<std::uint32_t>(level);
    }

    // thread: the thread that logged the line; flush false leaves the flush to the caller (a batch of lines).
    void WriteToFile(DWORD thread, QTKDeviceId id, std::int32_t level, std::int32_t category, const CString& text,
                     bool flush = true)
    {
        if (!m_file && !OpenFile()) return;  // the next line tries again, with the name of its own time
        CString line = LocalTimeText("%H:%M:%S ");
        line.AppendFormat("[%#010lx] %s(%02d) ", static_cast<unsigned long>(thread), LevelLetter(level),
                          static_cast<int>(category));
        if (id == QTK_NO_DEVICE_ID)
            line += "[----] ";
        else
            line.AppendFormat("[%04d] ", static_cast<int>(id));
        line += platform::LogLines(text);  // a break inside the text starts a continuation, never an entry
        line += '\n';                      // the text-mode stream writes the line break
        // A failed write loses the line; logging goes on.
        if (m_file->WriteString(line) && flush) FlushWhenSet();
    }

    void FlushWhenSet()
    {
        if (m_file && m_flush) m_file->Flush();
    }

    bool OpenFile()
    {
        CString path = GetModuleFolder() + LocalTimeText("%m_%d_%H_%M_") + "QTK_Lib.log";
        auto file = std::make_unique<CQTKLongPathFile>();
        const UINT flags =
            CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyNone | CFile::typeText;
        if (!file->Open(AnsiToWide(path).c_str(), flags)) return false;
        m_file = std::move(file);
        return true;
    }

    HWND m_window = nullptr;
    std::int32_t m_flush = 1;
    std::uint32_t m_levelMask = 0;
    std::unique_ptr<CQTKLongPathFile> m_file;
};

// A line waits only while a log window is set, and goes to the window set when it is sent.
struct PendingLine {
    DWORD thread;
    QTKDeviceId deviceId;
    std::int32_t level;
    std::int32_t category;
    CString text;
};

// Lines for the log window wait here so they are sent outside the lock, in order, by one thread at a
// time. Deleting the logger starts a new generation, so a sender stuck in a send (or stopped in it)
// never holds up the sinks of the next logger.
struct WindowQueue {
    std::deque<PendingLine> lines;
    bool delivering = false;
    // The thread that sends (or sent last), and a handle of its own to it, made when it took over: a
    // sender ended in its send is told by it without opening the thread for every line.
    DWORD deliverer = 0;
    UniqueHandle delivererThread;
    unsigned generation = 0;
    unsigned dropped = 0;  // lines refused since the queue was last below its bound
};

// Set while lines wait for a sender (changed under the logger's lock): a thread that lets the library's
// last lock go looks here before it takes the logger's lock.
std::atomic<bool> g_linesWaiting{false};

// A log window that does not keep up (or hangs) must not make the queue grow without end.
constexpr std::size_t kMaxWindowLines = 1024;

struct LoggerState {
    CCriticalSection lock;
    std::unique_ptr<CQTKLogger> logger;
    WindowQueue window;
};

// Never destroyed: library threads may still log while the process runs its exit-time destructors.
LoggerState& State()
{
    static LoggerState* state = new LoggerState;
    return *state;
}

// Set while the thread holds the logger's lock: a library lock let go meanwhile sends no line from
// inside the logger; the outer call or the next line sends them.
thread_local int t_inLogger = 0;

// The logger's lock for the scope, let go only for a send.
class LoggerLock {
public:
    LoggerLock() { Lock(); }
    ~LoggerLock() { Unlock(); }
    LoggerLock(const LoggerLock&) = delete;
    LoggerLock& operator=(const LoggerLock&) = delete;
    void Lock()
    {
        if (m_held) return;
        State().lock.Lock();
        m_held = true;
        ++t_inLogger;
    }
    void Unlock()
    {
        if (!m_held) return;
        m_held = false;
        --t_inLogger;
        State().lock.Unlock();
    }

private:
    bool m_held = false;
};

CQTKLogger& Logger()
{
    LoggerState& s = State();
    if (!s.logger) {
        s.logger = std::make_unique<CQTKLogger>();
        s.logger->ReadSettings();
    }
    return *s.logger;
}

// Called with the lock held.
PendingLine DroppedLinesLine()
{
    return PendingLine{GetCurrentThreadId(), QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                       CString::FormatS("QTKLog - %u lines were not sent to the log window", State().window.dropped)};
}

// Called with the lock held. A full queue refuses the line and counts it; the count reaches the
// window as a line of its own once there is room again.
void QueueWindowLine(PendingLine line)
{
    WindowQueue& queue = State().window;
    if (queue.lines.size() + (queue.dropped ? 1 : 0) >= kMaxWindowLines) {
        ++queue.dropped;
        return;
    }
    if (queue.dropped) {
        queue.lines.push_back(DroppedLinesLine());
        queue.dropped = 0;
    }
    queue.lines.push_back(std::move(line));
    g_linesWaiting = true;
}

// Called with the lock held, when the window is cleared or the logger deleted: the lines that wait and
// the count of those refused go to the file instead.
void MoveWaitingLinesToFile(CQTKLogger& logger)
{
    WindowQueue& queue = State().window;
    if (queue.dropped) queue.lines.push_back(DroppedLinesLine());
    for (const PendingLine& line : queue.lines)
        logger.WriteToFile(line.thread, line.deviceId, line.level, line.category, line.text, false);
    if (!queue.lines.empty()) logger.FlushWhenSet();
    queue.lines.clear();
    queue.dropped = 0;
    g_linesWaiting = false;
}

// The lines being sent now, each by its sender and the thread that owns the window. A lock of its own,
// never the logger's: a handler asks while the logger may be busy.
struct LineInFlight {
    DWORD sender;
    DWORD receiver;
};
struct LinesInFlight {
    CCriticalSection lock;
    std::vector<LineInFlight> lines;
};

// Never destroyed, as the logger's state.
LinesInFlight& InFlight()
{
    static LinesInFlight* flight = new LinesInFlight;
    return *flight;
}

// One send to the window's thread, listed for the scope's life.
class SendInFlight {
public:
    explicit SendInFlight(HWND window) : m_line{GetCurrentThreadId(), GetWindowThreadProcessId(window, nullptr)}
    {
        LinesInFlight& flight = InFlight();
        CSingleLock hold(flight.lock);
        try {
            flight.lines.push_back(m_line);
        } catch (const std::bad_alloc&) {
            // Unlisted, the send goes on: a handler of this line is then not told from another's.
        }
    }
    ~SendInFlight()
    {
        LinesInFlight& flight = InFlight();
        CSingleLock hold(flight.lock);
        for (auto it = flight.lines.begin(); it != flight.lines.end(); ++it) {
            if (it->sender == m_line.sender && it->receiver == m_line.receiver) {
                flight.lines.erase(it);
                break;
            }
        }
    }
    SendInFlight(const SendInFlight&) = delete;
    SendInFlight& operator=(const SendInFlight&) = delete;

private:
    LineInFlight m_line;
};

// Called with the lock held. A deliverer without a handle of its own (none could be made) counts as
// running.
bool DelivererRuns(const WindowQueue& queue)
{
    return !queue.delivererThread || WaitForSingleObject(queue.delivererThread.get(), 0) == WAIT_TIMEOUT;
}

HANDLE DuplicateThisThread()
{
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
    return self;
}

// A line as the window's handler reads it. On the heap, not on the sender's stack: a sender ended in its
// send (a stop ends a library thread that outlasts its wait) leaves it readable, and lost, to the handler that
// still takes the message.
struct SentLine {
    CString text;
    QTKLogRecord record;
    QTKLogRecord* address;
};

// Called with the lock held; returns with it held. A window handler that logs, or waits for a thread
// that logs, only queues its line and never waits for the lock while a send is in flight. A sender that
// was ended in its send hands its place to the next.
void DeliverWindowLines(LoggerLock& lock)
{
    WindowQueue& queue = State().window;
    const DWORD self = GetCurrentThreadId();
    if (queue.delivering && (queue.deliverer == self || DelivererRuns(queue)))
        return;  // the thread that is sending takes this line too
    // The handle of the thread that sent last serves again while it is this thread's (an ended thread's
    // id can come back on another).
    UniqueHandle previous;
    if (queue.deliverer != self || !DelivererRuns(queue) || !queue.delivererThread) {
        previous = std::move(queue.delivererThread);
        queue.delivererThread.reset(DuplicateThisThread());
        queue.deliverer = self;
    }
    queue.delivering = true;
    const unsigned generation = queue.generation;
    // One turn sends at most a full queue: a thread that keeps logging (a callback that calls the library
    // in a loop) must not hold the sender, perhaps the window's own thread, for good. What is left goes
    // out with the next line logged, or when a thread lets the library's last lock go.
    for (std::size_t turn = 0; queue.generation == generation && !queue.lines.empty() && turn < kMaxWindowLines;
         ++turn) {
        PendingLine line = std::move(queue.lines.front());
        queue.lines.pop_front();
        const HWND window = State().logger ? State().logger->m_window : nullptr;
        lock.Unlock();
        previous.reset();
        // Without memory for it the line is lost, and the queue goes on.
        if (std::unique_ptr<SentLine> sent(new (std::nothrow) SentLine); sent) {
            sent->text = std::move(line.text);
            sent->record = QTKLogRecord{line.deviceId, line.level, line.category, sent->text.GetString()};
            sent->address = &sent->record;
            SendInFlight listed(window);
            SendMessageA(window, WM_QTK_LOG_CORE_MESSAGE, reinterpret_cast<WPARAM>(&sent->address), 0);
        }
        lock.Lock();
    }
    if (queue.generation == generation && queue.deliverer == self) queue.delivering = false;
    g_linesWaiting = !queue.lines.empty();
}

}  // namespace

void QTKLog(QTKDeviceId deviceId, std::int32_t level, std::int32_t category, const char* format, ...)
{
    LoggerLock lock;
    CString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);

    CQTKLogger& logger = Logger();
    if (!logger.Passes(level)) return;
    if (logger.m_window) {
        QueueWindowLine(PendingLine{GetCurrentThreadId(), deviceId, level, category, std::move(text)});
        // A window's thread may wait for a lock this thread holds: the line waits until it holds none.
        if (qtk::locks::HeldByThisThread() == 0) DeliverWindowLines(lock);
        return;
    }
    logger.WriteToFile(GetCurrentThreadId(), deviceId, level, category, text);
}

namespace qtk::log {

void GetOrCreateAndConfigure()
{
    LoggerLock lock;
    CQTKLogger& logger = Logger();
    logger.m_window = nullptr;
    MoveWaitingLinesToFile(logger);
    hooks::Watch(nullptr);
    logger.ReadSettings();
}

void SetWindow(HWND window)
{
    LoggerLock lock;
    CQTKLogger& logger = Logger();
    logger.m_window = window;
    // Lines that wait go to the window set now: without one, to the file before this call returns.
    if (!window) MoveWaitingLinesToFile(logger);
    hooks::Watch(window);
}

void SetLevelAndFlush(std::uint32_t levelMask, std::int32_t flush)
{
    LoggerLock lock;
    Logger().m_levelMask = levelMask;
    Logger().m_flush = flush;
}

void Delete()
{
    std::unique_ptr<CQTKLogger> logger;
    {
        LoggerLock lock;
        if (State().logger) MoveWaitingLinesToFile(*State().logger);
        logger = std::move(State().logger);
        WindowQueue& queue = State().window;
        queue.lines.clear();
        g_linesWaiting = false;
        queue.dropped = 0;
        queue.delivering = false;
        ++queue.generation;
        hooks::Watch(nullptr);
    }
    // The destructor closes the file and writes QTK.ini outside the lock.
}

bool IsHandlingLineOfAnotherThread()
{
    // A line this thread's handler takes is one that another thread sent and waits for (not replied to
    // yet); the list tells which of the thread's sent messages that can be.
    if ((InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_REPLIED)) != ISMEX_SEND) return false;
    // On the watched window's thread a handler of another message is told apart: a line that waits for
    // the window meanwhile is taken by the waits of what the handler calls.
    if (hooks::IsWatched() && hooks::LinesInHand() == 0) return false;
    const DWORD self = GetCurrentThreadId();
    std::vector<DWORD> senders;
    {
        LinesInFlight& flight = InFlight();
        CSingleLock hold(flight.lock);
        for (const LineInFlight& line : flight.lines)
            if (line.receiver == self && line.sender != self) senders.push_back(line.sender);
    }
    // A sender ended in its send (a thread the stop had to end) left its entry behind.
    for (DWORD sender : senders) {
        UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, sender));
        if (thread && WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT) return true;
    }
    return false;
}

void SendWaitingLines() noexcept
{
    // Inside the logger the outer call sends them, or the next line does.
    if (t_inLogger > 0 || !g_linesWaiting.load()) return;
    try {
        LoggerLock lock;
        if (!State().window.lines.empty()) DeliverWindowLines(lock);
    } catch (...) {
        // Called as a lock is let go, where nothing may throw; the lines wait for the next one.
    }
}

std::size_t PendingWindowLines()
{
    LoggerLock lock;
    return State().window.lines.size();
}

CString CurrentFilePath()
{
    LoggerLock lock;
    const LoggerState& s = State();
    return s.logger && s.logger->m_file ? s.logger->m_file->GetFilePath() : CString();
}

}  // namespace qtk::log
