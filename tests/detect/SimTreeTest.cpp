// The simulated device tree: links, nodes, broadcasts to real windows, overlapped routing, faults.
#include "tests/detect/DetectFixture.h"

#include "phonelib/detect/QTKUSBUtilities.h"
#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace detecttest;
using namespace platform::device::sim;
using platform::device::Api;

namespace {

// Answers at once (code 1: echo, code 4: failure, reads "ok", writes) or holds the request
// (any other code) until Release or Cancel.
class EchoEndpoint : public ISimInterfaceEndpoint {
public:
    // Constructor and destructor are defined below the class because they use the endpoint list,
    // which is declared after it.
    EchoEndpoint();
    ~EchoEndpoint() override;
    // Requests with an immediate answer run their completion on the caller's thread, before Submit
    // returns, and without the lock. Held ones keep a copy of the input so that Release can echo
    // it later.
    void Submit(const SimRequest& r, SimCompletion done) override
    {
        if (r.kind == SimRequest::Kind::Read) return done(ERROR_SUCCESS, {'o', 'k'});
        if (r.kind == SimRequest::Kind::Write) return done(ERROR_SUCCESS, {});
        if (r.code == 1) return done(ERROR_SUCCESS, r.input);
        if (r.code == 4) return done(ERROR_GEN_FAILURE, {});
        std::lock_guard<std::mutex> g(m_lock);
        m_held.emplace_back(r.input, std::move(done));
    }
    // Counts each call, even when nothing is held, so the tests can tell that a cancel reached the
    // endpoint. The held requests complete as aborted.
    void Cancel() override
    {
        ++cancels;
        for (auto& [input, done] : Take()) done(ERROR_OPERATION_ABORTED, {});
    }
    // With nothing held this does nothing, so a test may call it repeatedly until a request turns
    // up.
    void Release()
    {
        for (auto& [input, done] : Take()) done(ERROR_SUCCESS, input);
    }
    int cancels = 0;

private:
    // Empties the list under the lock and hands it to the caller, who runs the completions after
    // the lock is released. A completion that submitted a new request under the lock would
    // deadlock, as std::mutex is not recursive. Each request is taken once, so Release and Cancel
    // cannot both complete it.
    std::vector<std::pair<std::vector<BYTE>, SimCompletion>> Take()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return std::move(m_held);
    }
    std::mutex m_lock;
    std::vector<std::pair<std::vector<BYTE>, SimCompletion>> m_held;
};

std::mutex g_endpointsLock;
// Holds plain pointers without owning them. The constructor adds and the destructor removes, so an
// entry lasts exactly as long as its endpoint.
std::vector<EchoEndpoint*> g_endpoints;

EchoEndpoint::EchoEndpoint()
{
    std::lock_guard<std::mutex> g(g_endpointsLock);
    g_endpoints.push_back(this);
}

EchoEndpoint::~EchoEndpoint()
{
    std::lock_guard<std::mutex> g(g_endpointsLock);
    g_endpoints.erase(std::find(g_endpoints.begin(), g_endpoints.end(), this));
}

// Gives the newest endpoint still alive, or null if there is none. The lock is released on return,
// so the caller must see to it that the endpoint lives while the pointer is used.
EchoEndpoint* LastEndpoint()
{
    std::lock_guard<std::mutex> g(g_endpointsLock);
    return g_endpoints.empty() ? nullptr : g_endpoints.back();
}

// The initializer runs at program start, before googletest runs a test, so the factory is known by
// the time a tree naming test-echo is loaded. The variable exists only to trigger that call.
const bool g_registered = [] {
    RegisterSimEndpointFactory("test-echo", [](const SimEndpointConfig&) { return std::make_unique<EchoEndpoint>(); });
    return true;
}();

using SimTree = DetectTest;

TEST_F(SimTree, LinksAreLowerCaseAndNodesClimbToThePciController)
{
    Plug("phone1", "ehci0:3");
    std::string link = LinkOf("r9v", "pid_4a02");
    ASSERT_FALSE(link.empty());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means that
    // the link begins with this text.
    EXPECT_EQ(link.rfind("\\\\?\\usb#vid_3c1e&pid_4a02&mi_02#", 0), 0u) << link;
    // The tail is 39 characters: the # and a GUID of 38 with its braces.
    EXPECT_EQ(link.substr(link.size() - 39), "#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}");
    std::string lower = link;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(link, lower);

    CString id;
    ASSERT_EQ(CQTKUSBUtilities::GetDeviceInstanceID(link.c_str(), id), QTK_OK);
    DEVINST node = 0;
    ASSERT_EQ(Api().CM_Locate_DevNodeA(&node, id.GetBuffer(0), 0), CR_SUCCESS);
    std::vector<std::string> chain;
    // Each round stores the parent's id and then makes that parent the node, until the root has no
    // parent left. The starting function is not in the chain, so the four entries are the whole
    // phone, the root hub, the controller and the tree's root.
    for (DEVINST parent = 0; Api().CM_Get_Parent(&parent, node, 0) == CR_SUCCESS; node = parent) {
        char text[512] = {};
        Api().CM_Get_Device_IDA(parent, text, sizeof(text), 0);
        chain.push_back(text);
    }
    ASSERT_EQ(chain.size(), 4u);
    // The last part of the phone's instance id is the serial from the tree text.
    EXPECT_EQ(chain[0], "USB\\VID_3C1E&PID_4A02\\TA92000417");
    EXPECT_EQ(chain[1].rfind("USB\\ROOT_HUB20\\", 0), 0u);
    EXPECT_EQ(chain[2].rfind("PCI\\VEN_", 0), 0u);
    EXPECT_EQ(chain[3], "HTREE\\ROOT\\0");

    // The modem function's hardware key is a real registry key with its PortName.
    std::vector<BYTE> value;
    DWORD size = 0;
    DWORD type = 0;
    ASSERT_EQ(CQTKUSBUtilities::GetCustomInterfaceProperty(LinkOf("modem", "pid_4a02").c_str(), "PortName", value, size,
                                                           type, 3),
              QTK_OK);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "COM5");

    Unplug("phone1");
    EXPECT_TRUE(LinkOf("r9v", "pid_4a02").empty());
    // After the unplug a normal lookup fails, while the phantom flag still finds the node: the
    // tree remembers devices that have left.
    EXPECT_EQ(Api().CM_Locate_DevNodeA(&node, id.GetBuffer(0), 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(Api().CM_Locate_DevNodeA(&node, id.GetBuffer(0), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
}

TEST_F(SimTree, PlugAndUnplugSendDeviceChangeToARegisteredWindow)
{
    testsupport::RecordingWindow window;
    struct Seen {
        WPARAM event;
        DWORD type;
        GUID cls;
        std::string name;
    };
    std::vector<Seen> seen;
    // The broadcast structure belongs to the message, so the name is copied into a string before
    // the handler returns. Device changes without data are skipped, as there is no header to read.
    window.onMessage = [&](UINT id, WPARAM w, LPARAM l) {
        if (id != WM_DEVICECHANGE || !l) return;
        auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(l);
        if (hdr->dbch_devicetype == DBT_DEVTYP_PORT)
            seen.push_back(
                {w, hdr->dbch_devicetype, GUID{}, reinterpret_cast<const DEV_BROADCAST_PORT_A*>(l)->dbcp_name});
        else {
            auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l);
            seen.push_back({w, hdr->dbch_devicetype, di->dbcc_classguid, di->dbcc_name});
        }
    };
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Only the modem class is registered, although the phone also has interfaces of other classes.
    InterfaceClassByName("modem", filter.dbcc_classguid);
    HDEVNOTIFY reg = Api().RegisterDeviceNotificationA(window.Handle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(reg, nullptr);

    // The test pumps no messages, so the count right after Plug requires the broadcasts to be
    // delivered before Plug returns.
    Plug("phone1", "ehci0:3");
    ASSERT_EQ(seen.size(), 2u);  // the modem interface (not the others) and the COM port
    EXPECT_EQ(seen[0].event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
    EXPECT_TRUE(IsEqualGUID(seen[0].cls, filter.dbcc_classguid));
    // Broadcast names carry USB#VID_ in upper case, while listed links are lower case, so code
    // that matches the two must ignore case.
    EXPECT_EQ(seen[0].name.rfind("\\\\?\\USB#VID_3C1E&PID_4A02&MI_00#", 0), 0u) << seen[0].name;
    EXPECT_EQ(seen[1].type, static_cast<DWORD>(DBT_DEVTYP_PORT));
    EXPECT_EQ(seen[1].name, "COM5");
    seen.clear();
    Unplug("phone1");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(seen[1].event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_TRUE(Api().UnregisterDeviceNotification(reg));
    seen.clear();
    // A second arrival after the registration has ended must add nothing, neither the interface
    // message nor the port one.
    Plug("phone1", "ehci0:3");
    EXPECT_TRUE(seen.empty());
}

TEST_F(SimTree, OverlappedRequestsCompleteCancelAndFailOnRemoval)
{
    Plug("phone2", "ehci1:2");
    std::string link = LinkOf("r9v", "pid_4a10");
    platform::device::UniqueDeviceHandle h(Api().CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(h);
    // A manual-reset event stays signalled after a wait, so checking it does not use up the
    // completion.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    BYTE in[3] = {1, 2, 3};
    BYTE out[8] = {};
    DWORD n = 0;

    // Answered at once.
    ASSERT_TRUE(Api().DeviceIoControl(h.get(), 1, in, sizeof(in), out, sizeof(out), &n, &ov));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);

    // Answered later from another thread.
    EXPECT_FALSE(Api().DeviceIoControl(h.get(), 2, in, sizeof(in), out, sizeof(out), &n, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Without waiting, a request in flight reports incomplete and leaves the operation pending, so
    // it can still be collected below.
    EXPECT_FALSE(Api().GetOverlappedResult(h.get(), &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    std::thread later([] { LastEndpoint()->Release(); });
    // The join makes sure that Release has run, so the wait below covers only the signalling of
    // the event.
    later.join();
    EXPECT_EQ(WaitForSingleObject(event.get(), 2000), WAIT_OBJECT_0);
    ASSERT_TRUE(Api().GetOverlappedResult(h.get(), &ov, &n, TRUE));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[2], 3);

    // Never answered: CancelIo completes it as aborted and tells the endpoint.
    EXPECT_FALSE(Api().DeviceIoControl(h.get(), 3, in, sizeof(in), out, sizeof(out), &n, &ov));
    EXPECT_TRUE(Api().CancelIo(h.get()));
    // The zero timeout demands that the request is already complete when CancelIo returns.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(Api().GetOverlappedResult(h.get(), &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(LastEndpoint()->cancels, 1);

    // A failure the endpoint reports, a read and a write.
    EXPECT_FALSE(Api().DeviceIoControl(h.get(), 4, in, sizeof(in), out, sizeof(out), &n, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    ASSERT_TRUE(Api().ReadFile(h.get(), out, sizeof(out), &n, &ov));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(Api().WriteFile(h.get(), in, sizeof(in), &n, &ov));
    // The endpoint completes a write with no data, so the count of 3 reflects the bytes sent and
    // not the size of the answer.
    EXPECT_EQ(n, 3u);

    // Pending when the phone goes: completed as not connected, and later requests fail.
    EXPECT_FALSE(Api().DeviceIoControl(h.get(), 3, in, sizeof(in), out, sizeof(out), &n, &ov));
    // The handle is deliberately still open here: removal has to finish its pending request and
    // refuse new ones, yet leave the closing to the owner.
    Unplug("phone2");
    EXPECT_FALSE(Api().GetOverlappedResult(h.get(), &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(Api().DeviceIoControl(h.get(), 1, in, sizeof(in), out, sizeof(out), &n, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    // Closed by hand, because the count of open handles is checked before the scope ends.
    h.reset();
    EXPECT_EQ(m_api->OpenHandleCount(), 0u);
}

// The handle is opened without the overlapped flag, so the call blocks this thread and the answer
// has to come from another one.
TEST_F(SimTree, SynchronousHandleWaitsForTheAnswer)
{
    Plug("phone2", "ehci1:2");
    platform::device::UniqueDeviceHandle h(
        Api().CreateFileA(LinkOf("r9v", "pid_4a10").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    BYTE in[2] = {7, 8};
    BYTE out[2] = {};
    DWORD n = 0;
    std::atomic<bool> answered{false};
    // The helper cannot know when the request has arrived, so it calls Release every 5 ms until
    // the answer is seen. The limit of 400 rounds, about 2 seconds, keeps the thread from running
    // forever.
    std::thread later([&answered] {
        for (int i = 0; i < 400 && !answered; ++i) {
            Sleep(5);
            LastEndpoint()->Release();
        }
    });
    EXPECT_TRUE(Api().DeviceIoControl(h.get(), 2, in, sizeof(in), out, sizeof(out), &n, nullptr));
    answered = true;
    // The thread refers to the local flag, so it is joined before that goes out of scope.
    later.join();
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[1], 8);
}

TEST_F(SimTree, FaultInjectorFailsExactlyTheNthCall)
{
    Plug("phone1", "ehci0:3");
    DEVINST root = 0;
    DEVINST child = 0;
    // A null id locates the root of the tree, whose children the calls below ask for.
    ASSERT_EQ(Api().CM_Locate_DevNodeA(&root, nullptr, 0), CR_SUCCESS);
    // The count starts here: the next call passes, the second returns the given code, and the
    // third passes again because the fault is used up.
    m_api->Faults().FailNth("CM_Get_Child", 2, 0, CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(Api().CM_Get_Child(&child, root, 0), CR_SUCCESS);
    EXPECT_EQ(Api().CM_Get_Child(&child, root, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(Api().CM_Get_Child(&child, root, 0), CR_SUCCESS);
    // The star matches whichever function is called next, so no other Api call may come between
    // this line and the one meant to fail.
    m_api->Faults().FailNth("*", 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(Api().SetupDiCreateDeviceInfoList(nullptr, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // The call that was made to fail counts too: two successes and one fault give 3.
    EXPECT_EQ(m_api->Faults().Calls("CM_Get_Child"), 3);
}

TEST(SimScenario, MalformedTextNamesTheLine)
{
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"[controller]\n", "line 1"},
        {"[controller c]\nports = x\n", "line 2"},
        {"[device d]\nvid = 1\n[interface e.0]\n", "line 3"},
        {"[device d]\n[interface d.0]\nclasses = nosuch\n", "line 3"},
        {"key = value\n", "line 1"},
        {"[events]\n10 = jump d\n", "line 2"},
    };
    for (const auto& c : cases) {
        // A fresh scenario for each case keeps what was parsed before one error from affecting the
        // next.
        SimScenario scenario;
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, scenario, error)) << c.text;
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
    }
}

TEST(SimScenario, TheMainJobScenarioFileHasOnePhoneOnRootPortThree)
{
    SimDeviceApi api;
    ASSERT_TRUE(api.LoadScenario(HALVANE_SCENARIO_DIR "/one-phone.ini"));
    // The backend is installed only after the load has passed, so a failed assertion cannot leave
    // a pointer to the dead local object behind.
    platform::device::SetApi(&api);
    GUID r9v{};
    InterfaceClassByName("r9v", r9v);
    HDEVINFO set = api.SetupDiGetClassDevsA(&r9v, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI requires cbSize to be set before the structure is passed in.
    data.cbSize = sizeof(data);
    EXPECT_TRUE(api.SetupDiEnumDeviceInterfaces(set, nullptr, &r9v, 0, &data));
    api.SetupDiDestroyDeviceInfoList(set);
    platform::device::SetApi(nullptr);
}

}  // namespace
