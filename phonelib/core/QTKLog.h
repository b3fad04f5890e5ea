// The library's core log: QTKLog and the logger singleton behind it.
#pragma once

#include "phonelib/api/QTKCoreLogging.h"
#include "platform/afx/AfxString.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Safe from any thread, before initialisation and after shutdown (recreates the logger).
void QTKLog(QTKDeviceId deviceId, std::int32_t level, std::int32_t category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

namespace qtk::log {
// Creates the logger when missing, clears its log window and (re)reads Level and Flush from QTK.ini.
void GetOrCreateAndConfigure();
// Sets the log window (nullptr stops the window sink).
void SetWindow(HWND window);
void SetLevelAndFlush(std::uint32_t levelMask, std::int32_t flush);
// Deletes the logger: closes the file and writes Flush and Level back to QTK.ini.
void Delete();
// Path of the file being written, empty when none is open.
CString CurrentFilePath();
// True while the calling thread is in its log window's handler of a line that another thread sent and
// still waits for (the sender goes on only once the handler returns). Where the window's thread could not
// be watched, any handler of another thread's message while a line is sent to this thread counts.
bool IsHandlingLineOfAnotherThread();
// Sends the lines that wait for the log window; the library's locks call it when the thread has left
// the last one it held.
void SendWaitingLines() noexcept;
// Lines waiting for the log window; never more than a bound, however slow the window is.
std::size_t PendingWindowLines();
}  // namespace qtk::log
