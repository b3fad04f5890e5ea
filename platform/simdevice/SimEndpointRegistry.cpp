// Registry of simulated interface behaviours by kind.
#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <map>
#include <mutex>

namespace platform::device::sim {
namespace {
// A local static is built on first use, so factories can register during static initialisation in
// other files.
std::mutex& RegistryLock()
{
    static std::mutex m;
    return m;
}
std::map<std::string, SimEndpointFactory>& Registry()
{
    static std::map<std::string, SimEndpointFactory> r;
    return r;
}
}  // namespace

void RegisterSimEndpointFactory(const std::string& kind, SimEndpointFactory factory)
{
    std::lock_guard<std::mutex> g(RegistryLock());
    // Registering a kind again replaces its earlier factory.
    Registry()[kind] = std::move(factory);
}

// Returns null for an unknown kind. The factory is copied and called after the lock is released,
// so it may use the registry itself.
std::unique_ptr<ISimInterfaceEndpoint> CreateSimEndpoint(const SimEndpointConfig& config)
{
    SimEndpointFactory factory;
    {
        std::lock_guard<std::mutex> g(RegistryLock());
        auto it = Registry().find(config.kind);
        if (it == Registry().end()) return nullptr;
        factory = it->second;
    }
    return factory(config);
}

}  // namespace platform::device::sim
