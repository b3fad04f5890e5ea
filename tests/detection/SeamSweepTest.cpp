// Fault sweeps over the device seam: the nth seam call of a road fails, for n = 1, 1 + stride, ...
// until a round no longer reaches it. The roads: a phone's arrival and removal found by the start-up
// scan or plugged later (the driver class and the generic classes), and the other users of the seam
// on the way (descriptor and interface-handle services, a configuration switch). Each round must end
// clean: every announced arrival matched by a removal, no session left, every notification
// registration given back, and the library stopped. HALVANE_SWEEP_STRIDE=1 (scripts/sweep.sh) fails
// every call in turn.
#include "tests/detection/LibraryFixture.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace detectiontest {
namespace {

constexpr const char* kSwitchingPhone = R"(
[device sweepcam]
vid = 3c1e
pid = 4b31
serial = SWEEP1
product = Corvalin Phone
configuration = Corvalin Config
[interface sweepcam.0]
class = 06
classes = image
kind = switch
set.switch.3 = sweeplog
[interface sweepcam.1]
class = 08
classes = disk
kind = switch
[device sweeplog]
vid = 3c1e
pid = 4b32
serial = SWEEP1
product = Corvalin Phone
configuration = Corvalin Config
[interface sweeplog.0]
class = ff
string = Corvalin DSP Logger
classes = r9v
kind = driver
)";

struct Road {
    const char* name;
    const char* device;  // plugged at ehci0:3
    bool plugFirst;      // before the library starts: found by the scan
    const char* unplug;  // the device to unplug at the end: the one it switched to, if it did
    std::function<void()> use;
    long strideScale = 1;  // a road whose rounds take long is sampled more thinly in the suite
};

long Stride()
{
    const char* text = std::getenv("HALVANE_SWEEP_STRIDE");
    const long stride = text ? std::atol(text) : 0;
    return stride > 0 ? stride : 17;
}

class SeamSweep : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(kSwitchingPhone, &error)) << error;
        WriteIni("[Configuration]\r\nInterfaceTimeout=1500\r\n[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n");
    }

    // One round with the nth seam call failing; false once the round made fewer calls than n.
    bool Round(const Road& road, long n)
    {
        SCOPED_TRACE(std::string(road.name) + ", call " + std::to_string(n));
        NewLogSection();
        std::map<std::pair<WPARAM, LPARAM>, int> open;  // arrivals not yet removed
        m_app->onMessage = [&](UINT id, WPARAM wp, LPARAM lp) {
            if (id == WM_QTK_DEVICE_ARRIVAL || id == WM_QTK_MDMDEVICE_ARRIVAL) ++open[{wp, lp}];
            if (id == WM_QTK_DEVICE_REMOVAL && open.count({wp, lp}) && --open[{wp, lp}] == 0) open.erase({wp, lp});
        };
        const bool failedBefore = HasFailure();
        m_api->Faults().Reset();
        m_api->Faults().FailNth("*", n, ERROR_GEN_FAILURE, CR_FAILURE);
        if (road.plugFirst) Plug(road.device, "ehci0:3");
        // A start-up whose seam call failed may refuse to start: that is a clean end too.
        CQTKMsgDispatcher::GetOrCreate()->Register(m_app->Handle(), CQTKMsgDispatcher::ApplicationGroup);
        m_started = CQTKSupervisor::Create() == QTK_OK;
        if (m_started && CQTKSessionMgr::Initialize(13, 0, QTK_DEVICEID_BY_TID) != QTK_OK) {
            StopLibrary();
            const bool reached = m_api->Faults().Calls("*") >= n;
            m_api->Faults().Reset();
            if (road.plugFirst) Unplug(road.device);
            return reached;
        }
        if (!road.plugFirst) Plug(road.device, "ehci0:3");
        testsupport::PumpFor(400);
        if (road.use) road.use();
        testsupport::PumpFor(200);
        // A switch that failed leaves the phone as it was.
        if (!m_api->Unplug(road.unplug)) Unplug(road.device);
        const bool matched = testsupport::PumpUntil(
            [&] { return open.empty() && CQTKSessionMgr::GetInstance()->GetSessionList().GetCount() == 0; },
            testsupport::kEventBoundMs);
        EXPECT_TRUE(matched) << open.size() << " arrival(s) without a removal, "
                             << CQTKSessionMgr::GetInstance()->GetSessionList().GetCount() << " session(s) left";
        StopLibrary();
        EXPECT_EQ(m_api->LiveRegistrations(), 0);
        m_app->onMessage = nullptr;
        const bool reached = m_api->Faults().Calls("*") >= n;
        m_api->Faults().Reset();
        // The first round that went wrong ends the road's sweep: it names the call.
        return reached && (failedBefore || !HasFailure());
    }

    void Sweep(const Road& road)
    {
        long n = 1;
        const long stride = Stride() == 1 ? 1 : Stride() * road.strideScale;
        while (Round(road, n)) n += stride;
        std::printf("%s: %ld calls swept, stride %ld\n", road.name, n - 1, stride);
        EXPECT_GT(n, 1) << road.name;
    }
};

TEST_F(SeamSweep, EveryFailedCallOfAnArrivalOrRemovalLeavesTheLibraryClean)
{
    const Road roads[] = {
        {"driver phone found by the scan", "phone2", true, "phone2", nullptr},
        {"driver phone plugged later", "phone2", false, "phone2", nullptr},
        {"generic phone plugged later", "sweepcam", false, "sweepcam", nullptr},
    };
    for (const Road& road : roads) Sweep(road);
}

TEST_F(SeamSweep, EveryFailedCallOfTheDeviceServicesLeavesTheLibraryClean)
{
    const Road roads[] = {
        {"descriptors and handles", "phone2", false, "phone2",
         [] {
             QTKUSBDeviceDescriptor descriptor{};
             QTKGetUSBDeviceDescriptor(0, &descriptor);
             QTKHandle handle = QTK_INVALID_HANDLE;
             QTKFindInterfaceHandle(0, "Corvalin Flash", &handle);
             BYTE value = 0;
             QTKGetInterfaceDescriptorValue(0, handle, 3, &value);
             std::uint16_t pid = 0;
             QTKGetUSBProductID(0, &pid);
         }},
        {"a switch for an interface of another configuration", "sweepcam", false, "sweeplog",
         [] {
             QTKHandle handle = QTK_INVALID_HANDLE;
             QTKGetInterfaceHandle(0, "Corvalin_DSP_Logger", &handle);
         },
         6},
    };
    for (const Road& road : roads) Sweep(road);
}

}  // namespace
}  // namespace detectiontest
