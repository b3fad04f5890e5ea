// Registration of the simulated phones' interface kinds.
#include "platform/simphone/SimPhones.h"

#include "platform/simphone/SimAdbEndpoint.h"
#include "platform/simphone/SimBootRom.h"
#include "platform/simphone/SimModemEndpoint.h"
#include "platform/simphone/SimSwitchEndpoint.h"

namespace platform::device::sim {

namespace {
// Ties each interface kind's name to a factory that builds its endpoint. The factory captures
// nothing, so each call makes a separate endpoint from the configuration it is given and passes
// ownership to the caller. T must derive from ISimInterfaceEndpoint and be constructible from a
// SimEndpointConfig.
template <typename T>
SimEndpointFactory FactoryOf()
{
    return [](const SimEndpointConfig& config) -> std::unique_ptr<ISimInterfaceEndpoint> {
        return std::make_unique<T>(config);
    };
}
}  // namespace

void RegisterSimPhones()
{
    RegisterSimEndpointFactory("driver", FactoryOf<SimDriverEndpoint>());
    RegisterSimEndpointFactory("bootrom", FactoryOf<SimBootRom>());
    RegisterSimEndpointFactory("modem", FactoryOf<SimModemEndpoint>());
    RegisterSimEndpointFactory("switch", FactoryOf<SimSwitchEndpoint>());
    RegisterSimEndpointFactory("adb", FactoryOf<SimAdbEndpoint>());
}

}  // namespace platform::device::sim
