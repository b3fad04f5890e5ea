// Simulated network adapters and the machine-wide registry keys of a scenario.
#include "platform/simdevice/SimAdapters.h"

#include <cstdio>
#include <cstring>

namespace platform::device::sim {
namespace {

// Holds a scenario's network adapters and answers for them in the form Windows uses. Define stores
// an adapter, gives it a GUID when it has none, and can write its TCP/IP key under the current
// user's registry, where OpenMachineKey later looks. Answer lists the adapters whose GUID matches
// a present interface of the SimTree and counts how often each was listed; from that count it
// tells Fill whether the DHCP server has answered.
const char* const kTcpipInterfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

// A stable GUID text from the adapter's scenario name, in the upper case Windows gives adapter names.
std::string DerivedGuid(const std::string& name)
{
    unsigned h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[40];
    // The text depends on the name alone, so it is the same in each run. The last group is the low
    // 24 bits padded to twelve digits: h = 89ABCDEF ends in 000000ABCDEF. The 38 characters and
    // the NUL fit in text.
    std::snprintf(text, sizeof(text), "{%08X-5EED-4A11-8D0E-%012X}", h, h & 0xFFFFFF);
    return text;
}

void CopyText(char* out, size_t room, const std::string& text)
{
    std::snprintf(out, room, "%s", text.c_str());
}

void SetAddress(IP_ADDR_STRING& out, const std::string& address, const std::string& mask)
{
    CopyText(out.IpAddress.String, sizeof(out.IpAddress.String), address);
    CopyText(out.IpMask.String, sizeof(out.IpMask.String), mask);
}

}  // namespace

SimAdapters::SimAdapters(std::string registryRoot) : m_root(std::move(registryRoot) + "\\HKLM\\") {}

bool SimAdapters::Define(SimAdapterSpec spec, std::string& error)
{
    for (const State& s : m_adapters)
        if (s.spec.name == spec.name) {
            error = "adapter defined twice: " + spec.name;
            return false;
        }
    // Must come before the key path is built and the spec is stored, since both use the GUID.
    if (spec.guid.empty()) spec.guid = DerivedGuid(spec.name);
    if (spec.tcpipKey) {
        SimRegistryKeySpec key{kTcpipInterfaces + spec.guid, {SimRegValue::Dword("EnableDHCP", spec.dhcp ? 1 : 0)}};
        key.values.push_back(spec.dhcp
                                 ? SimRegValue::Text("DhcpIPAddress", spec.addresses.empty() ? "" : spec.addresses[0])
                                 : SimRegValue::Multi("IPAddress", spec.addresses));
        // Returning before push_back keeps an adapter whose key could not be created out of the
        // list.
        if (!WriteKey(key, error)) return false;
    }
    m_adapters.push_back(State{std::move(spec)});
    return true;
}

std::string SimAdapters::GuidOf(const std::string& name) const
{
    for (const State& s : m_adapters)
        if (s.spec.name == name) return s.spec.guid;
    return std::string();
}

bool SimAdapters::WriteKey(const SimRegistryKeySpec& spec, std::string& error) const
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (m_root + spec.path).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        error = "cannot create registry key " + spec.path;
        return false;
    }
    for (const SimRegValue& v : spec.values)
        RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
    return true;
}

LSTATUS SimAdapters::OpenMachineKey(LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) const
{
    if (!subKey || !result) return ERROR_INVALID_PARAMETER;
    // With a root of "Software\X", subKey "SYSTEM\A" opens
    // HKEY_CURRENT_USER\Software\X\HKLM\SYSTEM\A, so the real machine keys are not touched.
    return ::RegOpenKeyExA(HKEY_CURRENT_USER, (m_root + subKey).c_str(), options, access, result);
}

const SimInterface* SimAdapters::PresentInterface(const SimTree& tree, const std::string& guid)
{
    for (size_t i = 0; i < tree.InterfaceCount(); ++i) {
        const SimInterface& candidate = tree.Interface(i);
        // The comparison ignores case, so a GUID written in lower case in one place still matches.
        if (candidate.present && lstrcmpiA(candidate.reference.c_str(), guid.c_str()) == 0) return &candidate;
    }
    return nullptr;
}

void SimAdapters::Fill(const SimAdapterSpec& spec, bool dhcpReady, IP_ADAPTER_INFO& out,
                       std::vector<IP_ADDR_STRING*>& spare)
{
    std::memset(&out, 0, sizeof(out));
    out.ComboIndex = spec.index;
    CopyText(out.AdapterName, sizeof(out.AdapterName), spec.guid);
    CopyText(out.Description, sizeof(out.Description), spec.description);
    out.AddressLength = static_cast<UINT>(spec.mac.size());
    std::memcpy(out.Address, spec.mac.data(), spec.mac.size());
    out.Index = spec.index;
    out.Type = spec.type;
    out.DhcpEnabled = spec.dhcp ? 1 : 0;
    // Windows lists "0.0.0.0" for an adapter without an address.
    SetAddress(out.IpAddressList, spec.addresses.empty() ? "0.0.0.0" : spec.addresses[0], spec.mask);
    IP_ADDR_STRING* last = &out.IpAddressList;
    // Starts at 1 because the first address sits inside the adapter record itself; each further
    // one takes a node from spare.
    for (size_t i = 1; i < spec.addresses.size() && !spare.empty(); ++i) {
        IP_ADDR_STRING* more = spare.back();
        spare.pop_back();
        std::memset(more, 0, sizeof(*more));
        SetAddress(*more, spec.addresses[i], spec.mask);
        last->Next = more;
        last = more;
    }
    SetAddress(out.GatewayList, spec.gateway.empty() ? "0.0.0.0" : spec.gateway, "255.255.255.255");
    // While the phone's DHCP server has not answered, Windows shows the broadcast address.
    SetAddress(out.DhcpServer, !spec.dhcp ? "" : dhcpReady ? spec.dhcpServer : "255.255.255.255", "255.255.255.255");
    SetAddress(out.PrimaryWinsServer, "0.0.0.0", "0.0.0.0");
    SetAddress(out.SecondaryWinsServer, "0.0.0.0", "0.0.0.0");
    out.LeaseObtained = spec.dhcp ? 1 : 0;
    out.LeaseExpires = spec.dhcp ? 86401 : 0;
}

ULONG SimAdapters::Answer(const SimTree& tree, PIP_ADAPTER_INFO info, PULONG size)
{
    if (!size) return ERROR_INVALID_PARAMETER;
    std::vector<State*> present;
    size_t extraAddresses = 0;
    for (State& s : m_adapters) {
        const SimInterface* i = PresentInterface(tree, s.spec.guid);
        if (!i) continue;
        // A changed generation restarts the count, so the adapter waits for its DHCP server again.
        if (i->generation != s.generation) {
            s.generation = i->generation;
            s.polls = 0;
        }
        present.push_back(&s);
        if (s.spec.addresses.size() > 1) extraAddresses += s.spec.addresses.size() - 1;
    }
    if (present.empty()) return ERROR_NO_DATA;
    // Two adapters with three and one addresses need two IP_ADAPTER_INFO and two IP_ADDR_STRING,
    // as each record already holds one address.
    const ULONG needed =
        static_cast<ULONG>(present.size() * sizeof(IP_ADAPTER_INFO) + extraAddresses * sizeof(IP_ADDR_STRING));
    if (!info || *size < needed) {
        *size = needed;
        // Returns before polls is raised, so a call that only asks for the size does not bring the
        // DHCP answer nearer.
        return ERROR_BUFFER_OVERFLOW;
    }
    // The address nodes follow the adapter array in the caller's buffer, so the list needs no
    // other memory.
    auto* spareBase = reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<BYTE*>(info) + present.size() * sizeof(*info));
    std::vector<IP_ADDR_STRING*> spare;
    // Pushed from the highest node down, so that pop_back in Fill hands them out in ascending
    // order.
    for (size_t i = extraAddresses; i > 0; --i) spare.push_back(spareBase + i - 1);
    for (size_t n = 0; n < present.size(); ++n) {
        State& s = *present[n];
        // With dhcpReadyAfter 2, polls is 0 and 1 in the first two filled lists, which show the
        // broadcast address; the third shows the server.
        Fill(s.spec, s.polls >= s.spec.dhcpReadyAfter, info[n], spare);
        ++s.polls;
        // Set after Fill, which zeroes the whole record and would wipe the link.
        info[n].Next = n + 1 < present.size() ? &info[n + 1] : nullptr;
    }
    return ERROR_SUCCESS;
}

}  // namespace platform::device::sim
