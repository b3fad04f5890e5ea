// Registration of the simulated phones' interface kinds.
#include "platform/simphone/SimPhones.h"

#include "platform/simphone/SimBootRom.h"
#include "platform/simphone/SimModemEndpoint.h"

namespace platform::device::sim {

namespace {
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
}

}  // namespace platform::device::sim
