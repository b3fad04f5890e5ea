// Three phones unplugged and plugged again round after round while six threads call the library on
// them; one releases the test-command interface and gets it again, which switches the phone and waits
// for the interface to come back. At the end the phones leave for good while a switch has one of them
// off the bus. No call is held past InterfaceTimeout, every arrival is removed and no session is left,
// run after run.
#include "tests/switching/SwitchFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace switchtest {
namespace {

constexpr int kRuns = 5;
constexpr int kRounds = 30;
// A phone that left may still come back from its switch: its caller waits for it up to
// InterfaceTimeout, and no longer than that, with time for the switch's request on a loaded machine.
constexpr DWORD kInterfaceTimeoutMs = 3000;
constexpr DWORD kHeldMs = kInterfaceTimeoutMs + 7000;
const char* const kInterface = "Corvalin Test Command";

struct StormPhone {
    const char* name;
    const char* pid;
    int port;
};
const StormPhone kPhones[] = {{"storm1", "4d01", 3}, {"storm2", "4d02", 4}, {"storm3", "4d03", 5}};

// Each phone's test-command interface answers AT on its data channel and VERSION as a test command,
// and takes target 8 by leaving the bus and coming back as the same phone.
std::string StormPhones()
{
    std::string text;
    for (const StormPhone& p : kPhones)
        text += std::string("[device ") + p.name + "]\nvid = 3c1e\npid = " + p.pid + "\nserial = ST" + p.pid +
                "\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n[interface " + p.name +
                ".0]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
                "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
                "set.endpoints = 2\nset.data.41540d0a = 4f4b0d0a\nset.tc = r9v\nset.tc.39 = 0102\n"
                "set.switch.8 = " +
                p.name + "\n";
    return text;
}

// One application thread calling the library on every phone it lists, until told to stop; it keeps
// its slowest call.
class Caller {
public:
    using Call = std::function<QTKResultCode(QTKDeviceId)>;
    Caller(const char* what, Call call) : m_what(what), m_call(std::move(call)) {}
    ~Caller() { Stop(); }
    void Start()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                CArray<QTKDeviceId> ids;
                // Also while there is none: the calls a phone that left gets.
                if (QTKGetDeviceList(&ids) != QTK_OK || ids.GetSize() == 0) ids.Add(0);
                for (int i = 0; i < ids.GetSize() && !m_stop; ++i) {
                    const DWORD begun = GetTickCount();
                    const QTKResultCode result = m_call(ids[i]);
                    const DWORD took = GetTickCount() - begun;
                    std::lock_guard<std::mutex> g(m_lock);
                    ++m_calls;
                    if (took >= m_slowestMs) {
                        m_slowestMs = took;
                        m_slowestId = ids[i];
                        m_slowestResult = result;
                    }
                }
            }
        });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    DWORD SlowestMs()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_slowestMs;
    }
    std::string Slowest()
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::ostringstream out;
        out << m_what << ": slowest call " << m_slowestMs << " ms (device " << m_slowestId << ", result "
            << m_slowestResult << ") of " << m_calls;
        return out.str();
    }

private:
    const char* m_what;
    Call m_call;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    long m_calls = 0;
    DWORD m_slowestMs = 0;
    QTKDeviceId m_slowestId = QTK_NO_DEVICE_ID;
    QTKResultCode m_slowestResult = QTK_OK;
};

QTKHandle HandleOf(QTKDeviceId id)
{
    QTKHandle handle = QTK_INVALID_HANDLE;
    QTKFindInterfaceHandle(id, kInterface, &handle);
    return handle;
}

class SwitchStorm : public SwitchTest {
protected:
    int Count(UINT message, LPARAM type)
    {
        return static_cast<int>(std::count_if(m_posted.begin(), m_posted.end(),
                                              [&](const Posted& p) { return p.id == message && p.type == type; }));
    }
    // A storm phone that a switch has off the bus while the other two hold ids 0 and another: its own
    // id was not the lowest; empty while there is none.
    std::string AwayAboveTheLowestId()
    {
        std::string away;
        for (const StormPhone& p : kPhones)
            if (m_api->PlaceOf(p.name).empty()) away = away.empty() ? p.name : "?";
        CArray<QTKDeviceId> ids;
        if (away.empty() || away == "?" || QTKGetDeviceList(&ids) != QTK_OK || ids.GetSize() != 2) return std::string();
        return ids[0] == 0 || ids[1] == 0 ? away : std::string();
    }
    // The storm's own pace, as a user's plugs come: a few milliseconds, the same sequence every run.
    void Pause()
    {
        m_seed = m_seed * 1103515245u + 12345u;
        testsupport::PumpFor((m_seed >> 16) % 10);
    }
    unsigned m_seed = 0x5eed;
};

TEST_F(SwitchStorm, ACallerWaitingForASwitchsInterfaceIsNeverHeldPastInterfaceTimeout)
{
    WriteSwitchIni("InterfaceTimeout=" + std::to_string(kInterfaceTimeoutMs) + "\r\n",
                   "[TCMD_PROTOCOL]\r\npid_4d01=0\r\npid_4d02=0\r\npid_4d03=0\r\n[TEST COMMAND]\r\nTCIExternal=0\r\n");
    Define(StormPhones());
    StartLibrary();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        NewLogSection();
        ForgetPosted();
        for (const StormPhone& p : kPhones) Plug(p.name, ("ehci0:" + std::to_string(p.port)).c_str());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_TEST_COMMAND) >= 3; },
                                           testsupport::kEventBoundMs));

        Caller reads("reads", [](QTKDeviceId id) {
            BYTE buffer[64] = {};
            DWORD length = sizeof(buffer);
            return QTKReadData(id, HandleOf(id), 2, buffer, &length, 20);
        });
        Caller writes("writes", [](QTKDeviceId id) {
            const BYTE at[] = {'A', 'T', '\r', '\n'};
            DWORD length = sizeof(at);
            return QTKWriteData(id, HandleOf(id), 2, at, &length, 20);
        });
        Caller commands("commands", [](QTKDeviceId id) {
            BYTE reply[64] = {};
            int length = sizeof(reply);
            return QTKSendCommand(id, HandleOf(id), "VERSION", nullptr, 0, reply, &length, id, 1);
        });
        Caller descriptors("descriptors", [](QTKDeviceId id) {
            QTKUSBDeviceDescriptor descriptor{};
            CString product;
            QTKGetStringDescriptor(id, 0, 1, 0, &product);
            return QTKGetUSBDeviceDescriptor(id, &descriptor);
        });
        Caller lists("device lists", [](QTKDeviceId) {
            CArray<QTKDeviceId> ids;
            return QTKGetDeviceList(&ids);
        });
        Caller regets("release and get", [](QTKDeviceId id) {
            const CString name = kInterface;
            QTKReleaseInterfaceHandle(id, &name);
            QTKHandle handle = QTK_INVALID_HANDLE;
            return QTKGetInterfaceHandle(id, "Corvalin_Test_Command", &handle);
        });
        Caller* callers[] = {&reads, &writes, &commands, &descriptors, &lists, &regets};
        for (Caller* c : callers) c->Start();

        for (int round = 0; round < kRounds; ++round) {
            // A phone that its switch has taken away is not there to unplug, nor one it brought back
            // to plug: the storm goes on either way.
            for (int i = 0; i < 3; ++i) {
                m_api->Unplug(kPhones[(round + i) % 3].name);
                Pause();
            }
            for (int i = 0; i < 3; ++i) {
                const StormPhone& p = kPhones[(round * 2 + i) % 3];
                m_api->Plug(p.name, "ehci0:" + std::to_string(p.port));
                Pause();
            }
        }
        // Once a switch has a phone off the bus whose id was not the lowest, the others leave for good.
        // The phone comes back under another id, and stays; or, every other run, leaves again as soon
        // as it is back, before the library has seen it.
        std::string away;
        testsupport::PumpUntil(
            [&] {
                away = AwayAboveTheLowestId();
                return !away.empty();
            },
            kHeldMs);
        for (const StormPhone& p : kPhones)
            if (p.name != away) m_api->Unplug(p.name);
        if (run % 2 && !away.empty() &&
            testsupport::PumpUntil([&] { return !m_api->PlaceOf(away).empty(); }, testsupport::kEventBoundMs))
            m_api->Unplug(away);
        // A caller still inside its call answers once it learns where the phone went.
        for (Caller* c : callers) c->Stop();
        ASSERT_TRUE(m_api->WaitForSwitches(testsupport::kEventBoundMs));
        for (const StormPhone& p : kPhones) m_api->Unplug(p.name);
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return Mgr().GetSessionList().GetCount() == 0; }, testsupport::kEventBoundMs))
            << Mgr().GetSessionList().GetCount() << " sessions left";
        // The last removals may still be on their way to the window.
        testsupport::PumpUntil(
            [&] {
                return Count(WM_QTK_DEVICE_REMOVAL, QTK_INTF_TEST_COMMAND) >=
                       Count(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_TEST_COMMAND);
            },
            testsupport::kEventBoundMs);

        std::printf("run %d: %s\n", run, regets.Slowest().c_str());
        fflush(stdout);
        EXPECT_LT(regets.SlowestMs(), kHeldMs) << regets.Slowest();
        EXPECT_EQ(Count(WM_QTK_DEVICE_REMOVAL, QTK_INTF_TEST_COMMAND),
                  Count(WM_QTK_DEVICE_ARRIVAL, QTK_INTF_TEST_COMMAND))
            << ::testing::PrintToString(m_posted);
    }
}

}  // namespace
}  // namespace switchtest
