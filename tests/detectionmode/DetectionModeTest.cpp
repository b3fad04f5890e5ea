// Init mode 2 end to end: the library opens no interface; each arrival and removal at a USB position
// reaches the detection callbacks as a record of that position's detection session, and AUTO_SWITCH
// still switches the phone.
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKLog.h"
#include "tests/api/ApiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A Recorder is registered as the detection callback when Start brings the library up, Plug and
// Unplug change the simulated tree, and the test then compares the copied records with what the
// tree describes. The phone has two interfaces, so one arrival gives two records. The cdrom has a
// single disk interface and turns into the phone when it is switched.
const char* const kTree = R"(
[controller ehci0]
ports = 6
[device phone]
vid = 3c1e
pid = 4b50
product = Corvalin Phone
configuration = Corvalin Config
[interface phone.0]
class = ff
string = Corvalin Test Command
classes = r9v
[interface phone.1]
class = 06
classes = image
[device cdrom]
vid = 3c1e
pid = 4b51
serial = DM1
product = Corvalin Phone
[interface cdrom.0]
class = 08
classes = disk
kind = switch
set.switch.8 = phone
)";

// A detection record as the callback saw it; the texts it points to live only during the call.
struct Seen {
    std::string name;
    std::string product;
    // Tells a null product pointer from an empty text, since product is "" in both cases.
    bool hasProduct;
    std::int32_t event;
    std::int32_t category;
    QTKDeviceId deviceId;
    std::uint32_t timeoutMs;
};

class Recorder {
public:
    // The context must be the Recorder that was registered. Each record is copied under the lock,
    // because the test polls the list while records may still be arriving.
    static void __stdcall Callback(void* context, void* record)
    {
        auto* self = static_cast<Recorder*>(context);
        const auto* r = static_cast<const QTKNotifyStruct*>(record);
        // In these records reserved1 carries the address of the product text, or 0 when there is
        // none.
        const auto* product = reinterpret_cast<const char*>(r->reserved1);
        std::lock_guard<std::mutex> g(self->m_lock);
        std::string name = r->symbolicName ? r->symbolicName : "";
        // Lower case lets the tests search for "pid_4b51" or "{4e1e1e15" whatever case the name
        // came in.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        self->m_seen.push_back({name, product ? product : "", product != nullptr, r->event,
                                static_cast<std::int32_t>(r->reserved2), r->deviceId, r->timeoutMs});
        // Comes after the push, so the record that triggers the unregistration is still counted.
        if (self->unregisterSelf) QTKDetectionUnRegisterCallback(context, &Recorder::Callback);
    }
    // Returns a copy, so a caller can walk it while later records are added.
    std::vector<Seen> Seen_()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen;
    }
    // Succeeds at count or more, counted since the Recorder was made; a test that needs the exact
    // number checks the size afterwards.
    bool WaitFor(size_t count)
    {
        return testsupport::PumpUntil([&] { return Seen_().size() >= count; }, testsupport::kEventBoundMs);
    }
    // Not guarded by the lock: set it before plugging anything.
    bool unregisterSelf = false;

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
};

class DetectionMode : public ::testing::Test {
protected:
    void SetUp() override { m_library.Prepare("detmode", Ini(""), kTree); }
    void TearDown() override
    {
        m_library.Finish();
        // Start selects detection mode; normal mode is put back so that a later test does not
        // begin in it.
        QTKSetInitMode(QTK_INITMODE_NORMAL);
    }
    // The extra text follows the [CORE_LOGGING] keys, so it has to open with a section header of
    // its own.
    static std::string Ini(const std::string& extra)
    {
        return "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra;
    }
    void WriteIni(const std::string& extra)
    {
        ASSERT_TRUE(testsupport::WriteFileText(m_library.dir->File("QTK.ini"), Ini(extra)));
    }
    QTKResultCode Start(CallbackParam callback)
    {
        auto params = std::make_unique<QTKInitParams>();
        params->flags = QTK_INIT_SCAN_USB;
        params->notificationWindow = m_library.window.Handle();
        params->options = QTK_INITOPT_REGISTER_WINDOW;
        params->defaultSwitchMode = 0x10000000;
        params->initMode = QTK_INITMODE_DETECTION;
        params->detectionCallback = callback;
        MultiByteToWideChar(CP_ACP, 0, m_library.dir->Path().GetString(), -1, params->iniFolder,
                            static_cast<int>(std::size(params->iniFolder)));
        return QTKInitializeAndRegisterEx(params.get());
    }
    // Every device goes to the same port, which is why the tests expect device id 0 throughout. A
    // failed ASSERT leaves only this helper; the test body runs on.
    void Plug(const char* device)
    {
        std::string error;
        ASSERT_TRUE(m_library.api->Plug(device, "ehci0:2", &error)) << error;
    }
    void Unplug(const char* device)
    {
        std::string error;
        ASSERT_TRUE(m_library.api->Unplug(device, &error)) << error;
    }

    apitest::LibraryOnTree m_library;
    // Its address is the registered context. It is destroyed before m_library, but TearDown has
    // called Finish by then.
    Recorder m_recorder;
};

TEST_F(DetectionMode, WithoutACallbackTheLibraryDoesNotStart)
{
    // The context is valid and only the function is null, which is enough for a refusal.
    EXPECT_EQ(Start({&m_recorder, nullptr}), QTK_ERR_NO_DETECTION_CALLBACK);
    EXPECT_FALSE(QTKIsInitialized());
}

TEST_F(DetectionMode, EachInterfaceOfAPositionIsReportedThroughOneDetectionSession)
{
    ASSERT_EQ(Start({&m_recorder, &Recorder::Callback}), QTK_OK);
    Plug("phone");
    ASSERT_TRUE(m_recorder.WaitFor(2));
    std::vector<Seen> seen = m_recorder.Seen_();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.event, 0);
        EXPECT_EQ(s.deviceId, 0);
        EXPECT_EQ(s.product, "Corvalin Phone");
        EXPECT_EQ(s.timeoutMs, 30000u);
    }
    EXPECT_NE(seen[0].name.find("{4e1e1e15"), std::string::npos);
    EXPECT_EQ(seen[0].category, 0);   // the maker's driver class
    EXPECT_EQ(seen[1].category, -1);  // still image
    std::uint32_t info[2] = {};
    QTKDeviceId id = 0;
    EXPECT_EQ(QTKGetDevConnectivityInfo(&id, info), QTK_OK);
    EXPECT_EQ(info[0], 15u);
    // Gives a wrongly posted window message time to arrive before the checks that none did.
    testsupport::PumpFor(100);
    EXPECT_TRUE(m_library.window.Received(WM_QTK_DEVICE_ARRIVAL).empty());
    EXPECT_TRUE(m_library.window.Received(WM_QTK_DEVICE_PRECONNECT).empty());

    Unplug("phone");
    // The count includes the two arrivals: 2 + 2 removals = 4, so the removals are at indexes 2
    // and 3.
    ASSERT_TRUE(m_recorder.WaitFor(4));
    seen = m_recorder.Seen_();
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(seen[i].event, 1);
        EXPECT_FALSE(seen[i].hasProduct);
        EXPECT_EQ(seen[i].deviceId, 0);
    }
    testsupport::PumpFor(100);
    EXPECT_TRUE(m_library.window.Received(WM_QTK_DEVICE_REMOVAL).empty());
    // The id that answered while the phone was plugged in is unknown once its last interface has
    // left.
    EXPECT_EQ(QTKGetDevConnectivityInfo(&id, info), QTK_ERR_DEVICE_NOT_FOUND);
}

TEST_F(DetectionMode, ACallbackMayUnregisterItselfWhileItIsCalled)
{
    ASSERT_EQ(Start({&m_recorder, &Recorder::Callback}), QTK_OK);
    Recorder second;
    EXPECT_EQ(QTKDetectionRegisterCallback(&second, &Recorder::Callback), QTK_CALLBACK_ADDED);
    EXPECT_EQ(QTKDetectionRegisterCallback(&second, &Recorder::Callback), QTK_CALLBACK_PRESENT);
    m_recorder.unregisterSelf = true;
    Plug("phone");
    // m_recorder was registered first and so is called first. Once second holds two records,
    // m_recorder has had its chance at both, and its count of 1 is final.
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(m_recorder.Seen_().size(), 1u);  // gone after its first record
    EXPECT_EQ(QTKDetectionUnRegisterCallback(&m_recorder, &Recorder::Callback), QTK_ERR_CALLBACK_REMOVE);
}

TEST_F(DetectionMode, AnAutoSwitchedPositionReportsTheNewConfigurationNotTheIntermediateOne)
{
    WriteIni("[AUTO_SWITCH]\r\npid_4b51=1,18,8\r\n");
    ASSERT_EQ(Start({&m_recorder, &Recorder::Callback}), QTK_OK);
    Plug("cdrom");
    // One removal of the disk interface plus the phone's two arrivals make 3; a reported arrival
    // of the disk interface would make it 4.
    ASSERT_TRUE(m_recorder.WaitFor(3));
    std::vector<Seen> seen = m_recorder.Seen_();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].event, 1);  // the mass-storage interface left; its arrival was not reported
    EXPECT_NE(seen[0].name.find("pid_4b51"), std::string::npos);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(seen[i].event, 0);
        EXPECT_NE(seen[i].name.find("pid_4b50"), std::string::npos);
        // The phone appears at the port the cdrom held, so the position keeps its id across the
        // switch.
        EXPECT_EQ(seen[i].deviceId, 0);
    }
}

}  // namespace
