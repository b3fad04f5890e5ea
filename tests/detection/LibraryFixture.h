// Fixture of the detection tests: the simulated tree as device backend and the library started on it.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace detectiontest {

// Reads the device-change dispatcher's queue (only while no thread pops it).
struct QueuePeek : CQTKSession {
    static std::deque<CQTKDeviceNotification*>& Of(CQTKSession* s)
    {
        auto member = &QueuePeek::DeviceQ;
        return s->*member;
    }
};

// Counts the live notification registrations, so a test can see that all were given back.
class CountingSimApi : public platform::device::sim::SimDeviceApi {
public:
    HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) override;
    int LiveRegistrations() const { return m_live.load(); }
    // Interfaces whose link contains the text (lower case) cannot be opened, as when the phone left
    // between the arrival's existence check and the open; empty opens everything.
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                       HANDLE templ) override;
    void RefuseOpen(const std::string& text);

private:
    std::atomic<int> m_live{0};
    std::mutex m_refuseLock;
    std::string m_refuse;
};

// One announcement the application's window got: preconnect, an arrival, a removal, predisconnect.
struct Posted {
    UINT id;
    WPARAM deviceId;
    LPARAM type;
    bool operator==(const Posted&) const = default;
};
Posted Pre(WPARAM id);
Posted Arr(WPARAM id, LPARAM type);
Posted Rem(WPARAM id, LPARAM type);
Posted Gone(WPARAM id);
void PrintTo(const Posted& p, std::ostream* out);

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes QTK.ini: the phone vendor and the extra vendor lines, full logging, then the extra lines.
    void WriteIni(const std::string& extra, const std::string& extraVendors = std::string());
    // What QTKInitializeAndRegisterEx does, without its one-second pause; the recorder is registered.
    void StartLibrary(std::uint32_t flags = 13, std::int32_t switchMode = 0);
    // QTKUninitialize: supervisor stop of the threads, then the singletons.
    void StopLibrary();

    void Plug(const char* device, const char* where);
    void Unplug(const char* device);
    // Starts a new marker: Log() then holds only what follows.
    void NewLogSection();
    // Core log text written since this test (or its last section) began.
    std::string Log();
    int LogCount(const std::string& text);
    // Pumps until the log holds the text (count times); false after the time-out.
    bool WaitForLog(const std::string& text, int count = 1, DWORD timeoutMs = testsupport::kEventBoundMs);
    // The present interface link of the class (scenario name) that contains the text, lower case.
    std::string LinkOf(const char* className, const char* contains);
    // A link as the core log shows it: escaped, since it carries the phone's serial number.
    static std::string Shown(const std::string& link);
    // From now on the recorder keeps the announcements in m_posted, with the tick of each in m_postedAt.
    void RecordAnnouncements();
    bool WaitForPosted(size_t count, DWORD timeoutMs = testsupport::kEventBoundMs);

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<CountingSimApi> m_api;
    std::unique_ptr<testsupport::RecordingWindow> m_app;
    std::string m_marker;
    bool m_started = false;
    std::vector<Posted> m_posted;
    std::vector<DWORD> m_postedAt;
};

}  // namespace detectiontest
