// The logging convention of every named entry point: "<name> (<-)" on entry, "<name> (->), %d" on exit;
// and the guard that keeps every exception inside the library.
#pragma once

#include "phonelib/core/QTKLog.h"
#include "platform/afx/AfxException.h"

#include <exception>

class QTKEntryScope {
public:
    QTKEntryScope(const char* name, QTKDeviceId deviceId = QTK_NO_DEVICE_ID) : m_name(name), m_deviceId(deviceId)
    {
        QTKLog(m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_API, "%s (<-)", m_name);
    }
    // Logs the exit line and hands the result back.
    QTKResultCode Return(QTKResultCode result)
    {
        QTKLog(m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_API, "%s (->), %d", m_name, result);
        return result;
    }

private:
    const char* m_name;
    QTKDeviceId m_deviceId;
};

// Logs an exception that reached the entry point (what is null when it carries no text) and answers
// QTK_ERR_FAILED.
QTKResultCode QTKEscapedException(const char* name, QTKDeviceId deviceId, const char* what) noexcept;

namespace qtk::entry {
// How deep the calling thread is inside the library's entry points: a handler of a message that runs
// during a call (a log line to the thread's own window, a message sent meanwhile) counts the calls around it.
int Depth() noexcept;
// One level of Depth for the scope's life.
class Inside {
public:
    Inside() noexcept;
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};
}  // namespace qtk::entry

// Runs an entry point's work: result codes are the library's contract, so an exception thrown inside
// is logged once and answered with QTK_ERR_FAILED instead of reaching the caller.
template <typename Work>
QTKResultCode QTKGuardedCall(const char* name, QTKDeviceId deviceId, Work&& work) noexcept
{
    qtk::entry::Inside inside;
    try {
        return work();
    } catch (const std::exception& e) {
        return QTKEscapedException(name, deviceId, e.what());
    } catch (CException* e) {
        char text[256] = {};
        e->GetErrorMessage(text, sizeof(text));
        e->Delete();
        return QTKEscapedException(name, deviceId, text);
    } catch (...) {
        return QTKEscapedException(name, deviceId, nullptr);
    }
}
