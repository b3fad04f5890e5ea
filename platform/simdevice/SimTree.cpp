// The simulated device tree: node and interface bookkeeping, plugging and unplugging.
#include "platform/simdevice/SimTree.h"

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform::device::sim {
namespace {

const char* const kUsbClassGuid = "{36fc9e60-c465-11cf-8056-444553540000}";

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Windows derives instance parts from a hash of the parent; any stable 32-bit value will do.
unsigned Hash(const std::string& text)
{
    unsigned h = 2166136261u;
    for (char c : text) h = (h ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 16777619u;
    return h & 0x0FFFFFFF;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

bool SameGuid(const GUID& a, const GUID& b)
{
    return IsEqualGUID(a, b) != 0;
}

GUID NamedClass(const char* name)
{
    GUID g{};
    InterfaceClassByName(name, g);
    return g;
}

// The setup class Windows would install a function of these interface classes in.
void SetupClassFor(const SimInterfaceSpec& spec, SimNode& node)
{
    struct Entry {
        const char* interfaceClass;
        const char* setupClass;
        const char* guid;
    };
    static const Entry kEntries[] = {
        {"modem", "Modem", "{4d36e96d-e325-11ce-bfc1-08002be10318}"},
        {"comport", "Ports", "{4d36e978-e325-11ce-bfc1-08002be10318}"},
        {"ndis", "Net", "{4d36e972-e325-11ce-bfc1-08002be10318}"},
        {"disk", "DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}"},
        {"image", "Image", "{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
        {"hid", "HIDClass", "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"},
    };
    for (const Entry& e : kEntries)
        for (const GUID& g : spec.classes)
            if (SameGuid(g, NamedClass(e.interfaceClass))) {
                node.setupClass = e.setupClass;
                node.setupClassGuid = e.guid;
                return;
            }
    node.setupClass = "USB";
    node.setupClassGuid = kUsbClassGuid;
}

std::string ReferenceOf(const SimInterfaceSpec& spec, const GUID& interfaceClass)
{
    return SameGuid(interfaceClass, NamedClass("ndis")) ? spec.adapterGuid : std::string();
}

std::vector<BYTE> MultiText(const std::vector<std::string>& parts)
{
    std::vector<BYTE> data;
    for (const std::string& p : parts) {
        data.insert(data.end(), p.begin(), p.end());
        data.push_back(0);
    }
    data.push_back(0);
    return data;
}

std::vector<BYTE> Text(const std::string& text)
{
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

}  // namespace

SimTree::SimTree(std::string registryRoot) : m_registryRoot(std::move(registryRoot))
{
    SimNode root;
    root.role = SimRole::Root;
    root.instanceId = "HTREE\\ROOT\\0";
    root.present = true;
    NewNode(root, {});
}

SimTree::~SimTree()
{
    // Without a key of its own (none could be made) there is nothing of its own to delete.
    if (m_registryRoot.empty()) return;
    RegDeleteTreeA(HKEY_CURRENT_USER, m_registryRoot.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, m_registryRoot.c_str());
}

DEVINST SimTree::NewNode(SimNode node, const std::vector<SimRegValue>& values)
{
    DEVINST id = static_cast<DEVINST>(m_nodes.size() + 1);
    node.registryKey = m_registryRoot + "\\" + std::to_string(id);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, node.registryKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    m_nodes.push_back(std::move(node));
    WriteValues(m_nodes.back().registryKey, values);
    return id;
}

void SimTree::WriteValues(const std::string& keyPath, const std::vector<SimRegValue>& values) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    for (const SimRegValue& v : values)
        RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
}

// A node that was here before (same instance id) comes back; otherwise a new one is made.
DEVINST SimTree::AttachNode(const SimNode& pattern, DEVINST parent, const std::vector<SimRegValue>& values)
{
    DEVINST node = Locate(pattern.instanceId, true);
    if (!node) {
        SimNode fresh = pattern;
        fresh.driverKey = NextDriverKey(fresh.setupClassGuid);
        node = NewNode(fresh, values);
    } else {
        SimNode& old = m_nodes[node - 1];
        old.device = pattern.device;
        old.location = pattern.location;
        WriteValues(old.registryKey, values);
    }
    SimNode& n = m_nodes[node - 1];
    n.parent = parent;
    n.present = true;
    m_nodes[parent - 1].children.push_back(node);
    return node;
}

std::string SimTree::NextDriverKey(const std::string& classGuid)
{
    int n = m_driverKeyCounters[classGuid]++;
    return Format("%s\\%04d", classGuid.c_str(), n);
}

size_t SimTree::AddInterface(DEVINST node, const GUID& interfaceClass, const SimEndpointConfig& config,
                             const std::string& comPort, const std::string& reference)
{
    SimNode& n = m_nodes[node - 1];
    for (size_t index : n.interfaces)
        if (SameGuid(m_interfaces[index].interfaceClass, interfaceClass)) {
            m_interfaces[index].config = config;
            return index;
        }
    SimInterface i;
    i.interfaceClass = interfaceClass;
    i.node = node;
    std::string path = n.instanceId;
    std::replace(path.begin(), path.end(), '\\', '#');
    i.broadcastName = "\\\\?\\" + path + "#" + GuidText(interfaceClass);
    // A network adapter's interface carries the adapter's GUID as its reference string.
    if (!reference.empty()) i.broadcastName += "\\" + reference;
    i.reference = reference;
    i.link = Lower(i.broadcastName);
    i.config = config;
    i.comPort = comPort;
    m_interfaces.push_back(i);
    n.interfaces.push_back(m_interfaces.size() - 1);
    return m_interfaces.size() - 1;
}

bool SimTree::AddController(const SimControllerSpec& spec, std::string& error)
{
    if (m_controllersByName.count(spec.name)) {
        error = "controller defined twice: " + spec.name;
        return false;
    }
    int index = static_cast<int>(m_controllersByName.size());
    SimNode c;
    c.role = SimRole::Controller;
    c.instanceId = spec.instanceId.empty()
                       ? Format("PCI\\VEN_8086&DEV_293A&SUBSYS_20F017AA&REV_03\\3&21436425&0&%02X", 0x3A + index * 2)
                       : spec.instanceId;
    c.service = spec.service;
    c.description = spec.description;
    c.manufacturer = "(Standard USB Host Controller)";
    c.setupClass = "USB";
    c.setupClassGuid = kUsbClassGuid;
    c.hardwareIds = {Upper(c.instanceId.substr(0, c.instanceId.rfind('\\')))};
    DEVINST controller = AttachNode(c, Root(), {});
    size_t own = AddInterface(controller, NamedClass("hostcontroller"), spec.endpoint, {});
    if (!spec.endpoint.kind.empty()) m_interfaces[own].endpoint = MakeEndpoint(spec.endpoint, spec.name);

    SimNode r;
    r.role = SimRole::RootHub;
    r.instanceId = Format("USB\\ROOT_HUB20\\4&%x&0", Hash(c.instanceId));
    r.service = "usbhub";
    r.description = spec.hubDescription;
    r.manufacturer = "(Standard USB Host Controller)";
    r.setupClass = "USB";
    r.setupClassGuid = kUsbClassGuid;
    r.hardwareIds = {"USB\\ROOT_HUB20&VID8086&PID293A&REV0003", "USB\\ROOT_HUB20&VID8086&PID293A", "USB\\ROOT_HUB20"};
    DEVINST rootHub = AttachNode(r, controller, {});
    AddInterface(rootHub, NamedClass("hub"), {}, {});
    SimHub hub;
    hub.ports = spec.rootPorts;
    hub.controller = index;
    hub.isRoot = true;
    m_hubs[rootHub] = hub;
    m_controllersByName[spec.name] = rootHub;
    m_nextAddress.push_back(1);
    for (DEVINST n : {controller, rootHub})
        for (size_t i : m_nodes[n - 1].interfaces) {
            m_interfaces[i].present = true;
            ++m_interfaces[i].generation;
        }
    return true;
}

bool SimTree::DefineDevice(const SimDeviceSpec& spec, std::string& error)
{
    if (spec.name.empty() || FindDevice(spec.name) >= 0 || m_controllersByName.count(spec.name)) {
        error = "device name missing or used twice: " + spec.name;
        return false;
    }
    SimDeviceState state;
    state.spec = spec;
    if (spec.isHub && spec.interfaces.empty()) {
        SimInterfaceSpec hubInterface;
        hubInterface.interfaceClass = 9;
        hubInterface.endpoints = {SimEndpointSpec{0x81, 3, 1, 12}};
        state.spec.interfaces.push_back(hubInterface);
    }
    BuildDescriptors(state);
    m_devices.push_back(std::move(state));
    return true;
}

int SimTree::FindDevice(const std::string& name) const
{
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].spec.name == name) return static_cast<int>(i);
    return -1;
}

bool SimTree::Plug(const std::string& name, const std::string& where, std::vector<SimBroadcast>& out,
                   std::string& error)
{
    int index = FindDevice(name);
    size_t colon = where.rfind(':');
    if (index < 0 || colon == std::string::npos) {
        error = "unknown device or place: " + name + " at " + where;
        return false;
    }
    std::string parentName = where.substr(0, colon);
    int port = std::atoi(where.c_str() + colon + 1);
    DEVINST hubNode = 0;
    if (m_controllersByName.count(parentName)) {
        hubNode = m_controllersByName[parentName];
    } else {
        int hubDevice = FindDevice(parentName);
        if (hubDevice >= 0 && m_devices[hubDevice].plugged && m_devices[hubDevice].spec.isHub)
            hubNode = m_devices[hubDevice].node;
    }
    SimDeviceState& d = m_devices[static_cast<size_t>(index)];
    auto hubIt = m_hubs.find(hubNode);
    if (d.plugged || hubIt == m_hubs.end() || port < 1 || port > hubIt->second.ports ||
        hubIt->second.attached.count(port)) {
        error = "cannot plug " + name + " at " + where;
        return false;
    }
    SimHub& hub = hubIt->second;
    hub.attached[port] = index;
    d.plugged = true;
    d.hub = hubNode;
    d.port = port;
    d.address = m_nextAddress[static_cast<size_t>(hub.controller)]++;
    const SimDeviceSpec& s = d.spec;
    bool composite = !s.isHub && s.interfaces.size() > 1;
    std::string deviceId = Format("USB\\VID_%04X&PID_%04X", s.vid, s.pid);
    std::string hubId = m_nodes[hubNode - 1].instanceId;

    SimNode n;
    n.role = SimRole::UsbDevice;
    n.device = index;
    n.instanceId = deviceId + "\\" + (s.serial.empty() ? Format("5&%x&0&%d", Hash(hubId), port) : s.serial);
    n.location = Format("Port_#%04d.Hub_#%04d", port, static_cast<int>(hubNode));
    n.hardwareIds = {Format("%s&REV_%04X", deviceId.c_str(), s.revision), deviceId};
    n.manufacturer = s.manufacturer.empty() ? "(Standard USB Host Controller)" : s.manufacturer;
    n.setupClass = "USB";
    n.setupClassGuid = kUsbClassGuid;
    if (s.isHub) {
        n.service = "usbhub";
        n.description = s.description.empty() ? "Generic USB Hub" : s.description;
    } else if (composite) {
        n.service = "usbccgp";
        n.description = s.description.empty() ? "USB Composite Device" : s.description;
    } else {
        const SimInterfaceSpec& only = s.interfaces.empty() ? SimInterfaceSpec{} : s.interfaces[0];
        n.service = only.service;
        n.description = !s.description.empty() ? s.description : only.description;
        n.friendlyName = only.friendlyName;
        n.lowerFilters = only.lowerFilters;
        SetupClassFor(only, n);
    }
    std::vector<SimRegValue> values = s.values;
    if (!composite && !s.interfaces.empty()) {
        values.insert(values.end(), s.interfaces[0].values.begin(), s.interfaces[0].values.end());
        if (!s.interfaces[0].comPort.empty()) values.push_back(SimRegValue::Text("PortName", s.interfaces[0].comPort));
    }
    d.node = AttachNode(n, hubNode, values);
    d.functions.clear();
    if (s.isHub) {
        AddInterface(d.node, NamedClass("hub"), {}, {});
        SimHub child;
        child.ports = s.hubPorts;
        child.controller = hub.controller;
        m_hubs[d.node] = child;
    } else if (!composite && !s.interfaces.empty()) {
        for (const GUID& g : s.interfaces[0].classes)
            AddInterface(d.node, g, s.interfaces[0].endpoint, s.interfaces[0].comPort, ReferenceOf(s.interfaces[0], g));
    }
    for (const GUID& g : s.classes) AddInterface(d.node, g, s.endpoint, {});
    Arrive(d.node, out);
    if (!composite) return true;
    for (const SimInterfaceSpec& i : s.interfaces) {
        SimNode f;
        f.role = SimRole::Function;
        f.device = index;
        std::string functionId = Format("%s&MI_%02X", deviceId.c_str(), i.number);
        f.instanceId = Format("%s\\6&%x&0&%04X", functionId.c_str(), Hash(m_nodes[d.node - 1].instanceId), i.number);
        f.hardwareIds = {Format("%s&REV_%04X&MI_%02X", deviceId.c_str(), s.revision, i.number), functionId};
        f.compatibleIds = {Format("USB\\Class_%02x&SubClass_%02x&Prot_%02x", i.interfaceClass, i.subclass, i.protocol),
                           Format("USB\\Class_%02x", i.interfaceClass)};
        f.service = i.service;
        f.description = i.description;
        f.friendlyName = i.friendlyName;
        f.manufacturer = n.manufacturer;
        f.lowerFilters = i.lowerFilters;
        f.location = n.location;
        SetupClassFor(i, f);
        std::vector<SimRegValue> fValues = i.values;
        if (!i.comPort.empty()) fValues.push_back(SimRegValue::Text("PortName", i.comPort));
        DEVINST function = AttachNode(f, d.node, fValues);
        for (const GUID& g : i.classes) AddInterface(function, g, i.endpoint, i.comPort, ReferenceOf(i, g));
        d.functions.push_back(function);
        Arrive(function, out);
    }
    return true;
}

std::shared_ptr<ISimInterfaceEndpoint> SimTree::MakeEndpoint(const SimEndpointConfig& config, const std::string& device)
{
    SimEndpointConfig own = config;
    own.host = m_host;
    own.device = device;
    return std::shared_ptr<ISimInterfaceEndpoint>(CreateSimEndpoint(own));
}

void SimTree::Arrive(DEVINST node, std::vector<SimBroadcast>& out)
{
    std::string port;
    const int device = m_nodes[node - 1].device;
    const std::string deviceName = device >= 0 ? m_devices[static_cast<size_t>(device)].spec.name : std::string();
    for (size_t index : m_nodes[node - 1].interfaces) {
        SimInterface& i = m_interfaces[index];
        i.present = true;
        ++i.generation;
        i.endpoint.reset();
        if (!i.config.kind.empty()) i.endpoint = MakeEndpoint(i.config, deviceName);
        out.push_back(SimBroadcast{true, false, i.interfaceClass, i.broadcastName});
        if (!i.comPort.empty()) port = i.comPort;
    }
    if (!port.empty()) out.push_back(SimBroadcast{true, true, GUID{}, port});
}

void SimTree::Depart(DEVINST node, std::vector<SimBroadcast>& out,
                     std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone)
{
    SimNode& n = m_nodes[node - 1];
    std::string port;
    for (size_t index : n.interfaces) {
        SimInterface& i = m_interfaces[index];
        if (!i.present) continue;
        i.present = false;
        ++i.generation;
        if (i.endpoint) gone.push_back(std::move(i.endpoint));
        i.endpoint.reset();
        out.push_back(SimBroadcast{false, false, i.interfaceClass, i.broadcastName});
        if (!i.comPort.empty()) port = i.comPort;
    }
    if (!port.empty()) out.push_back(SimBroadcast{false, true, GUID{}, port});
    n.present = false;
    auto& siblings = m_nodes[n.parent - 1].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
}

bool SimTree::Unplug(const std::string& name, std::vector<SimBroadcast>& out,
                     std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone, std::string& error)
{
    int index = FindDevice(name);
    if (index < 0 || !m_devices[static_cast<size_t>(index)].plugged) {
        error = "not plugged: " + name;
        return false;
    }
    UnplugIndex(index, out, gone);
    return true;
}

void SimTree::UnplugIndex(int index, std::vector<SimBroadcast>& out,
                          std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone)
{
    SimDeviceState& d = m_devices[static_cast<size_t>(index)];
    auto own = m_hubs.find(d.node);
    if (own != m_hubs.end()) {
        std::map<int, int> behind = own->second.attached;
        for (const auto& [port, child] : behind) UnplugIndex(child, out, gone);
        m_hubs.erase(own);
    }
    for (auto it = d.functions.rbegin(); it != d.functions.rend(); ++it) Depart(*it, out, gone);
    Depart(d.node, out, gone);
    m_hubs[d.hub].attached.erase(d.port);
    d.plugged = false;
}

DEVINST SimTree::Locate(const std::string& instanceId, bool phantomToo) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (lstrcmpiA(m_nodes[i].instanceId.c_str(), instanceId.c_str()) == 0 && (phantomToo || m_nodes[i].present))
            return static_cast<DEVINST>(i + 1);
    return 0;
}

long SimTree::FindInterface(const std::string& path) const
{
    for (size_t i = 0; i < m_interfaces.size(); ++i)
        if (lstrcmpiA(m_interfaces[i].link.c_str(), path.c_str()) == 0) return static_cast<long>(i);
    return -1;
}

std::string SimTree::PlaceOf(const std::string& device) const
{
    const int index = FindDevice(device);
    if (index < 0 || !m_devices[static_cast<size_t>(index)].plugged) return std::string();
    const SimDeviceState& d = m_devices[static_cast<size_t>(index)];
    for (const auto& [name, rootHub] : m_controllersByName)
        if (rootHub == d.hub) return name + ":" + std::to_string(d.port);
    for (const SimDeviceState& hub : m_devices)
        if (hub.plugged && hub.node == d.hub) return hub.spec.name + ":" + std::to_string(d.port);
    return std::string();
}

const SimHub* SimTree::Hub(DEVINST node) const
{
    auto it = m_hubs.find(node);
    return it == m_hubs.end() ? nullptr : &it->second;
}

const SimDeviceState* SimTree::DeviceAt(DEVINST hub, int port) const
{
    const SimHub* h = Hub(hub);
    if (!h) return nullptr;
    auto it = h->attached.find(port);
    return it == h->attached.end() ? nullptr : &m_devices[static_cast<size_t>(it->second)];
}

bool SimTree::Property(DEVINST node, DWORD spdrp, DWORD& type, std::vector<BYTE>& data) const
{
    if (!IsNode(node)) return false;
    const SimNode& n = Node(node);
    auto text = [&](const std::string& value) {
        if (value.empty()) return false;
        type = REG_SZ;
        data = Text(value);
        return true;
    };
    auto multi = [&](const std::vector<std::string>& value) {
        if (value.empty()) return false;
        type = REG_MULTI_SZ;
        data = MultiText(value);
        return true;
    };
    switch (spdrp) {
        case SPDRP_DEVICEDESC:
            return text(n.description);
        case SPDRP_HARDWAREID:
            return multi(n.hardwareIds);
        case SPDRP_COMPATIBLEIDS:
            return multi(n.compatibleIds);
        case SPDRP_SERVICE:
            return text(n.service);
        case SPDRP_CLASS:
            return text(n.setupClass);
        case SPDRP_CLASSGUID:
            return text(n.setupClassGuid);
        case SPDRP_DRIVER:
            return text(n.driverKey);
        case SPDRP_MFG:
            return text(n.manufacturer);
        case SPDRP_FRIENDLYNAME:
            return text(n.friendlyName);
        case SPDRP_LOCATION_INFORMATION:
            return text(n.location);
        case SPDRP_LOWERFILTERS:
            return multi(n.lowerFilters);
        case SPDRP_ENUMERATOR_NAME:
            return text(n.instanceId.substr(0, n.instanceId.find('\\')));
        default:
            return false;
    }
}

}  // namespace platform::device::sim
