// The simulated Plug-and-Play tree: device nodes, their device interfaces, hubs and their ports.
// Not thread-safe by itself: SimDeviceApi holds its lock around every use.
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"
#include "platform/simdevice/SimScenario.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::device::sim {

enum class SimRole { Root, Controller, RootHub, UsbDevice, Function };

struct SimNode {
    SimRole role = SimRole::Root;
    std::string instanceId;  // as Windows keeps it: enumerator and device part in upper case
    DEVINST parent = 0;
    std::vector<DEVINST> children;  // present children, in arrival order
    bool present = false;
    std::string service;
    std::string description;
    std::string friendlyName;
    std::string manufacturer;
    std::string driverKey;
    std::string setupClass;      // "USB", "Modem", ...
    std::string setupClassGuid;  // "{36fc9e60-...}"
    std::string location;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::vector<std::string> lowerFilters;
    std::string registryKey;  // the DIREG_DEV key, under HKEY_CURRENT_USER
    int device = -1;          // index of the plugged device (UsbDevice, Function)
    std::vector<size_t> interfaces;
};

struct SimInterface {
    GUID interfaceClass{};
    DEVINST node = 0;
    std::string link;           // lower case, as SetupAPI reports it
    std::string broadcastName;  // as the arrival and removal broadcasts carry it
    bool present = false;
    unsigned generation = 0;  // changes on every arrival: handles of an earlier arrival are stale
    std::string comPort;
    std::string reference;  // the link's reference string after the class GUID ("{adapter GUID}")
    SimEndpointConfig config;
    std::shared_ptr<ISimInterfaceEndpoint> endpoint;
};

struct SimHub {
    int ports = 0;
    std::map<int, int> attached;  // port -> device index
    int controller = -1;
    bool isRoot = false;
};

struct SimDeviceState {
    SimDeviceSpec spec;
    bool plugged = false;
    DEVINST hub = 0;
    int port = 0;
    WORD address = 0;
    DEVINST node = 0;
    std::vector<DEVINST> functions;
    std::vector<BYTE> deviceDescriptor;
    std::vector<BYTE> configuration;
    std::map<int, std::vector<BYTE>> strings;  // string descriptors by index (0: languages)
};

// One WM_DEVICECHANGE to send: an interface (port == false) or a COM port.
struct SimBroadcast {
    bool arrival = true;
    bool port = false;
    GUID interfaceClass{};
    std::string name;
};

class SimTree {
public:
    explicit SimTree(std::string registryRoot);
    ~SimTree();
    SimTree(const SimTree&) = delete;
    SimTree& operator=(const SimTree&) = delete;

    // Endpoints made from here on may ask the host for a switch.
    void SetHost(ISimDeviceHost* host) { m_host = host; }
    bool AddController(const SimControllerSpec& spec, std::string& error);
    bool DefineDevice(const SimDeviceSpec& spec, std::string& error);
    // where: "<controller>:<port>" (its root hub) or "<plugged hub device>:<port>".
    bool Plug(const std::string& device, const std::string& where, std::vector<SimBroadcast>& out, std::string& error);
    // Unplugs the device and, for a hub, everything behind it; 'gone' gets the endpoints that left.
    bool Unplug(const std::string& device, std::vector<SimBroadcast>& out,
                std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone, std::string& error);

    DEVINST Root() const { return 1; }
    bool IsNode(DEVINST node) const { return node >= 1 && node <= m_nodes.size(); }
    const SimNode& Node(DEVINST node) const { return m_nodes[node - 1]; }
    size_t NodeCount() const { return m_nodes.size(); }
    DEVINST Locate(const std::string& instanceId, bool phantomToo) const;
    size_t InterfaceCount() const { return m_interfaces.size(); }
    const SimInterface& Interface(size_t index) const { return m_interfaces[index]; }
    // Index of the interface with this device path (case-insensitive), or -1.
    long FindInterface(const std::string& path) const;
    const SimHub* Hub(DEVINST node) const;
    const SimDeviceState* DeviceAt(DEVINST hub, int port) const;
    const SimDeviceState& Device(int index) const { return m_devices[static_cast<size_t>(index)]; }
    // Where a plugged device sits, in the form Plug takes ("ehci0:3"); empty when it is not plugged.
    std::string PlaceOf(const std::string& device) const;
    // Property of a node by its SetupAPI number (SPDRP_*); false when it has none.
    bool Property(DEVINST node, DWORD spdrp, DWORD& type, std::vector<BYTE>& data) const;

private:
    DEVINST NewNode(SimNode node, const std::vector<SimRegValue>& values);
    DEVINST AttachNode(const SimNode& pattern, DEVINST parent, const std::vector<SimRegValue>& values);
    size_t AddInterface(DEVINST node, const GUID& interfaceClass, const SimEndpointConfig& config,
                        const std::string& comPort, const std::string& reference = std::string());
    void Arrive(DEVINST node, std::vector<SimBroadcast>& out);
    void Depart(DEVINST node, std::vector<SimBroadcast>& out,
                std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone);
    void UnplugIndex(int device, std::vector<SimBroadcast>& out,
                     std::vector<std::shared_ptr<ISimInterfaceEndpoint>>& gone);
    std::string NextDriverKey(const std::string& classGuid);
    int FindDevice(const std::string& name) const;
    void WriteValues(const std::string& key, const std::vector<SimRegValue>& values) const;
    std::shared_ptr<ISimInterfaceEndpoint> MakeEndpoint(const SimEndpointConfig& config, const std::string& device);

    std::string m_registryRoot;
    ISimDeviceHost* m_host = nullptr;
    std::vector<SimNode> m_nodes;
    std::vector<SimInterface> m_interfaces;
    std::vector<SimDeviceState> m_devices;
    std::map<DEVINST, SimHub> m_hubs;
    std::map<std::string, DEVINST> m_controllersByName;
    std::map<std::string, int> m_driverKeyCounters;
    std::vector<WORD> m_nextAddress;  // per controller
};

// Descriptors of a device as its firmware would return them (SimDescriptors.cpp).
void BuildDescriptors(SimDeviceState& device);

}  // namespace platform::device::sim
