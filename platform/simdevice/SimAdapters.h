// The simulated network adapters and the machine-wide registry keys of a scenario: what
// GetAdaptersInfo reports while an adapter's ndis interface is present, and the keys under
// HKEY_LOCAL_MACHINE that programs read about adapters and network drivers.
// Not thread-safe by itself: SimDeviceApi holds its lock around every use.
#pragma once

#include "platform/simdevice/SimScenario.h"
#include "platform/simdevice/SimTree.h"

#include <windows.h>
#include <iphlpapi.h>

#include <map>
#include <string>
#include <vector>

namespace platform::device::sim {

class SimAdapters {
public:
    // Keys of HKEY_LOCAL_MACHINE live under HKEY_CURRENT_USER\<registryRoot>\HKLM, removed with the tree.
    explicit SimAdapters(std::string registryRoot);

    // Records the adapter (its GUID derived from its name when not given) and writes its TCP/IP key.
    bool Define(SimAdapterSpec spec, std::string& error);
    // The GUID of a defined adapter, empty when there is none of that name.
    std::string GuidOf(const std::string& name) const;
    bool WriteKey(const SimRegistryKeySpec& key, std::string& error) const;

    // GetAdaptersInfo over the adapters whose interface is present in the tree, in definition order.
    // Each answer with data counts as one poll of a present adapter; its DHCP server shows once it
    // has been polled dhcpReadyAfter times since its interface arrived.
    ULONG Answer(const SimTree& tree, PIP_ADAPTER_INFO info, PULONG size);
    // RegOpenKeyExA on the mirror of HKEY_LOCAL_MACHINE.
    LSTATUS OpenMachineKey(LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) const;

private:
    struct State {
        SimAdapterSpec spec;
        unsigned generation = 0;  // of the interface at the last poll: a new arrival restarts DHCP
        int polls = 0;
    };
    // The present ndis interface that stands for the adapter, or nullptr.
    static const SimInterface* PresentInterface(const SimTree& tree, const std::string& guid);
    static void Fill(const SimAdapterSpec& spec, bool dhcpReady, IP_ADAPTER_INFO& out,
                     std::vector<IP_ADDR_STRING*>& spare);

    std::string m_root;
    std::vector<State> m_adapters;
};

}  // namespace platform::device::sim
