// Chooses the device backend: the only file outside platform/simdevice that knows the simulation.
#include "platform/device/DeviceApi.h"
#include "platform/simdevice/SimDeviceApi.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace platform::device {
namespace {
// Decides which IDeviceApi Api() hands out: one installed through SetApi wins, otherwise a default
// chosen on first need and then kept.
std::atomic<IDeviceApi*> g_installed{nullptr};

IDeviceApi& DefaultApi()
{
    static IDeviceApi* chosen = [] {
        char path[MAX_PATH * 4] = {};
        DWORD n = GetEnvironmentVariableA("HALVANE_DEVICE_SCENARIO", path, sizeof(path));
        // A value too long for path makes n the size needed, so it counts as unset, like n of 0.
        if (n > 0 && n < sizeof(path)) return static_cast<IDeviceApi*>(sim::SimDeviceApi::CreateProcessWide(path));
        return &Win32Api();
    }();
    return *chosen;
}
}  // namespace

IDeviceApi& Api()
{
    if (IDeviceApi* api = g_installed.load()) return *api;
    return DefaultApi();
}

void SetApi(IDeviceApi* api)
{
    g_installed = api;
}

}  // namespace platform::device
