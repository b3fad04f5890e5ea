// Fixture of the detection tests.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "platform/log/LogText.h"
#include "tests/detect/DetectFixture.h"

#include <algorithm>

namespace detectiontest {

// Only a registration that succeeded is counted, and only a successful unregister takes one off
// again. A failed or repeated unregister therefore can't hide a registration that is still live.
HDEVNOTIFY CountingSimApi::RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags)
{
    HDEVNOTIFY h = SimDeviceApi::RegisterDeviceNotificationA(recipient, filter, flags);
    if (h) ++m_live;
    return h;
}

BOOL CountingSimApi::UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    BOOL ok = SimDeviceApi::UnregisterDeviceNotification(handle);
    if (ok) --m_live;
    return ok;
}

HANDLE CountingSimApi::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                                   DWORD flags, HANDLE templ)
{
    // A null path becomes an empty text for the comparison only; the base class still gets the
    // pointer as it came.
    std::string lower = path ? path : "";
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    {
        // The lock covers just the comparison and is released before the simulated open, so other
        // threads' opens don't wait for one another here.
        std::lock_guard<std::mutex> guard(m_refuseLock);
        // The test for empty is needed: an empty text is found in every path, and each open would
        // be refused.
        if (!m_refuse.empty() && lower.find(m_refuse) != std::string::npos) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    return SimDeviceApi::CreateFileA(path, access, share, sa, disposition, flags, templ);
}

void CountingSimApi::RefuseOpen(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_refuseLock);
    // Stored as given, while the path is lowered before the comparison, so a text with capitals
    // would match nothing.
    m_refuse = text;
}

// The order matters. QTK.ini is written before the settings are pointed at it and before the
// logger is configured, and the tree is loaded before the simulated API is installed, so library
// code doesn't meet a half-built one.
void LibraryTest::SetUp()
{
    m_dir = std::make_unique<testsupport::ScratchDir>("detection");
    WriteIni(std::string());
    CQTKSettings::SetIniFilePath(m_dir->Path());
    qtk::log::GetOrCreateAndConfigure();
    // Log files are named by the minute and shared by the tests of that minute: start after a marker.
    NewLogSection();
    m_api = std::make_unique<CountingSimApi>();
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(detecttest::kTreeText, &error)) << error;
    platform::device::SetApi(m_api.get());
    m_app = std::make_unique<testsupport::RecordingWindow>();
}

// The four helpers build expected announcements. Comparison covers all three fields, so a
// preconnect or predisconnect must arrive with an LPARAM of 0.
Posted Pre(WPARAM id)
{
    return {WM_QTK_DEVICE_PRECONNECT, id, 0};
}
Posted Arr(WPARAM id, LPARAM type)
{
    return {WM_QTK_DEVICE_ARRIVAL, id, type};
}
Posted Rem(WPARAM id, LPARAM type)
{
    return {WM_QTK_DEVICE_REMOVAL, id, type};
}
Posted Gone(WPARAM id)
{
    return {WM_QTK_DEVICE_PREDISCONNECT, id, 0};
}

// GoogleTest finds this function by its name and parameter type and uses it in failure messages:
// an arrival for device 3 of type 1 shows as Arr(3,1).
void PrintTo(const Posted& p, std::ostream* out)
{
    const char* name = p.id == WM_QTK_DEVICE_PRECONNECT      ? "Pre"
                       : p.id == WM_QTK_DEVICE_ARRIVAL       ? "Arr"
                       : p.id == WM_QTK_MDMDEVICE_ARRIVAL    ? "MdmArr"
                       : p.id == WM_QTK_DEVICE_REMOVAL       ? "Rem"
                       : p.id == WM_QTK_DEVICE_PREDISCONNECT ? "Gone"
                                                             : "?";
    *out << name << "(" << p.deviceId << "," << p.type << ")";
}

// Replaces any handler set on the window before. The message and its tick are added together, so
// the same index in both vectors means the same announcement.
void LibraryTest::RecordAnnouncements()
{
    m_app->onMessage = [this](UINT id, WPARAM wp, LPARAM lp) {
        for (UINT watched : {WM_QTK_DEVICE_PRECONNECT, WM_QTK_DEVICE_ARRIVAL, WM_QTK_MDMDEVICE_ARRIVAL,
                             WM_QTK_DEVICE_REMOVAL, WM_QTK_DEVICE_PREDISCONNECT})
            if (id == watched) {
                m_posted.push_back({id, wp, lp});
                m_postedAt.push_back(GetTickCount());
            }
    };
}

// Counts everything since recording began, not just what arrives during this wait.
bool LibraryTest::WaitForPosted(size_t count, DWORD timeoutMs)
{
    return testsupport::PumpUntil([&] { return m_posted.size() >= count; }, timeoutMs);
}

void LibraryTest::NewLogSection()
{
    // The running number keeps markers apart even when two sections of one test begin within the
    // same tick.
    static int section = 0;
    m_marker = std::string("=== ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
               std::to_string(GetTickCount()) + "." + std::to_string(++section);
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "%s", m_marker.c_str());
}

// Takes things down in reverse. The library stops while its window and device API still exist, and
// the API pointer is cleared before the object behind it is destroyed. A test that stopped the
// library itself has cleared m_started, so it isn't stopped twice.
void LibraryTest::TearDown()
{
    if (m_started) StopLibrary();
    m_app.reset();
    platform::device::SetApi(nullptr);
    m_api.reset();
    qtk::log::Delete();
    CQTKSettings::SetIniFilePath(CString());
    m_dir.reset();
}

// The extra vendor lines land inside [QTK_VIDS] and must each end with a line break, or the next
// section header would be joined to them. The other extra text follows [MODEM_PARAMS], so it
// belongs to that section unless it opens with a header of its own.
void LibraryTest::WriteIni(const std::string& extra, const std::string& extraVendors)
{
    std::string ini = "[QTK_VIDS]\r\nVID_0=" + std::string(detecttest::kVendor) + "\r\n" + extraVendors +
                      "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n[Configuration]\r\nThread_Terminate_Wait=3000\r\n"
                      // The tree's modem ports are not there: one quick try each.
                      "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=1\r\nMODEM_WAIT=10\r\n" +
                      extra;
    ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("QTK.ini"), ini));
}

void LibraryTest::StartLibrary(std::uint32_t flags, std::int32_t switchMode)
{
    CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetOrCreate();
    ASSERT_NE(dispatcher, nullptr);
    // Registered before the start, so that announcements for devices found by the first scan reach
    // the window too.
    dispatcher->Register(m_app->Handle(), CQTKMsgDispatcher::ApplicationGroup);
    ASSERT_EQ(CQTKSupervisor::Create(), QTK_OK);
    // Set before the session manager is initialized: if that step fails, TearDown still stops the
    // supervisor already created.
    m_started = true;
    ASSERT_EQ(CQTKSessionMgr::Initialize(flags, switchMode, QTK_DEVICEID_BY_TID), QTK_OK);
}

// The result is checked with EXPECT rather than ASSERT, so the logger is made again even when
// stopping failed.
void LibraryTest::StopLibrary()
{
    m_started = false;
    EXPECT_EQ(QTKUninitialize(), QTK_OK);
    // QTKUninitialize ends the logger; the tests keep reading the same file.
    qtk::log::GetOrCreateAndConfigure();
}

// A failed ASSERT leaves only this helper, not the test that called it. A test that must not go on
// has to check HasFatalFailure, as the rounds test does.
void LibraryTest::Plug(const char* device, const char* where)
{
    std::string error;
    ASSERT_TRUE(m_api->Plug(device, where, &error)) << error;
}

void LibraryTest::Unplug(const char* device)
{
    std::string error;
    ASSERT_TRUE(m_api->Unplug(device, &error)) << error;
}

std::string LibraryTest::Log()
{
    // A logger made anew (after QTKUninitialize) opens its file with its first line.
    if (qtk::log::CurrentFilePath().IsEmpty()) QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "=== log reopened");
    std::string text = testsupport::ReadFileText(qtk::log::CurrentFilePath());
    // Looks for the last occurrence, and gives an empty text if the current file doesn't hold the
    // marker, so counts are then 0.
    size_t at = text.rfind(m_marker);
    return at == std::string::npos ? std::string() : text.substr(at);
}

int LibraryTest::LogCount(const std::string& text_)
{
    // Links are logged in the case they came in; compare without case.
    std::string text = Log();
    std::string needle = text_;
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    std::transform(needle.begin(), needle.end(), needle.begin(), ::tolower);
    return testsupport::Count(text, needle);
}

bool LibraryTest::WaitForLog(const std::string& text, int count, DWORD timeoutMs)
{
    // The count is the total in the current section, so lines already there are enough to end the
    // wait at once. Messages are handled while waiting, which lets library threads that send to a
    // window of this thread go on.
    if (!testsupport::PumpUntil([&] { return LogCount(text) >= count; }, timeoutMs)) return false;
    // What the library posted before it wrote the line may still wait in the queue.
    testsupport::PumpFor(0);
    return true;
}

std::string LibraryTest::LinkOf(const char* className, const char* contains)
{
    GUID cls{};
    platform::device::sim::InterfaceClassByName(className, cls);
    CStringArray links;
    qtk::usb::ListPresentInterfaces(cls, nullptr, links);
    for (const CString& link : links)
        if (link.Find(contains) >= 0) {
            std::string lower = link.str();
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            return lower;
        }
    return std::string();
}

std::string LibraryTest::Shown(const std::string& link)
{
    return platform::LogText(link.data(), link.size()).str();
}

}  // namespace detectiontest
