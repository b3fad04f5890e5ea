// What a simulated USB tree is made of: host controllers, hubs and phones, and when they are plugged.
// The same description comes from a scenario file (README.md) or is filled in by tests.
#pragma once

#include "platform/simdevice/SimInterfaceEndpoint.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace platform::device::sim {

// A value of a device's hardware key (DIREG_DEV).
struct SimRegValue {
    std::string name;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    static SimRegValue Text(const std::string& name, const std::string& text);
    static SimRegValue Dword(const std::string& name, DWORD value);
    static SimRegValue Multi(const std::string& name, const std::vector<std::string>& parts);
};

struct SimEndpointSpec {
    BYTE address = 0x81;
    BYTE attributes = 2;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    WORD maxPacket = 512;
    BYTE interval = 0;
};

// One USB interface of a device and the function node that Windows makes for it.
struct SimInterfaceSpec {
    int number = 0;
    BYTE interfaceClass = 0xFF;
    BYTE subclass = 0;
    BYTE protocol = 0;
    std::string text;  // the interface string (iInterface); none when empty
    std::vector<SimEndpointSpec> endpoints;
    std::string service;
    std::string description;
    std::string friendlyName;
    std::vector<std::string> lowerFilters;
    std::vector<GUID> classes;   // device-interface classes the function exposes
    std::string comPort;         // "COM5": a port broadcast and the PortName value
    SimEndpointConfig endpoint;  // behaviour behind the interface's handles (kind empty: none)
    std::vector<SimRegValue> values;
    std::string adapter;      // scenario name of the network adapter an ndis interface stands for
    std::string adapterGuid;  // its GUID, the reference string of the ndis link (set on definition)
};

// A USB device that can be plugged into a hub port: a phone, or an external hub.
struct SimDeviceSpec {
    std::string name;  // scenario name
    bool isHub = false;
    int hubPorts = 4;
    WORD vid = 0;
    WORD pid = 0;
    WORD revision = 0x0001;  // bcdDevice
    std::string serial;      // also the instance part of the device node when set
    std::string manufacturer;
    std::string product;
    std::string configuration;
    int speed = 2;            // 0 low, 1 full, 2 high
    std::string description;  // of the device node; derived when empty
    std::vector<SimInterfaceSpec> interfaces;
    std::vector<SimRegValue> values;
    // Device-interface classes of the device node itself (the parent node of a composite phone, such
    // as the maker's switch parent), with the behaviour behind them.
    std::vector<GUID> classes;
    SimEndpointConfig endpoint;
    // Raw descriptors that replace the generated ones byte for byte (malformed devices).
    std::vector<BYTE> rawDeviceDescriptor;
    std::vector<BYTE> rawConfigurationDescriptor;
    // String descriptors at fixed indexes, replacing what the index held; an empty text removes it.
    std::map<int, std::string> fixedStrings;
};

// A network adapter that Windows makes for a phone's USB networking function: what GetAdaptersInfo
// reports while its ndis interface is present.
struct SimAdapterSpec {
    std::string name;  // scenario name
    std::string guid;  // "{...}": the adapter name; derived from the scenario name when empty
    std::string description;
    std::vector<BYTE> mac;
    DWORD index = 0;
    UINT type = 6;  // MIB_IF_TYPE_ETHERNET
    std::vector<std::string> addresses;
    std::string mask = "255.0.0.0";
    std::string gateway;
    bool dhcp = true;
    std::string dhcpServer;  // once DHCP is ready
    int dhcpReadyAfter = 0;  // answers since the adapter's arrival that still show no DHCP server
    bool tcpipKey = true;    // its key under Tcpip\Parameters\Interfaces (EnableDHCP, the addresses)
};

// A registry key under HKEY_LOCAL_MACHINE (path without the root) with its values.
struct SimRegistryKeySpec {
    std::string path;
    std::vector<SimRegValue> values;
};

struct SimControllerSpec {
    std::string name;
    std::string instanceId;  // "PCI\VEN_...\..."; derived when empty
    std::string description = "Standard Enhanced PCI to USB Host Controller";
    std::string service = "usbehci";
    int rootPorts = 6;
    std::string hubDescription = "USB Root Hub";  // of its root hub
    SimEndpointConfig endpoint;  // behaviour behind the controller's private I/O controls (kind empty: none)
};

// Plug (or unplug) a device at a port of a controller's root hub or of a plugged hub: "ehci0:3", "hub1:2";
// or a gate: the timeline waits until the file waitFor exists before it goes on with its later events.
struct SimEvent {
    DWORD atMs = 0;
    bool plug = true;
    std::string device;
    std::string where;
    std::string waitFor;
};

struct SimScenario {
    std::vector<SimControllerSpec> controllers;
    std::vector<SimDeviceSpec> devices;
    std::vector<SimEvent> events;
    std::vector<SimAdapterSpec> adapters;
    std::vector<SimRegistryKeySpec> registryKeys;
};

// Parses the scenario text; false with a message naming the line when it is malformed.
bool ParseScenario(const std::string& text, SimScenario& out, std::string& error);

// Interface classes by their scenario names ("r9v", "modem", "comport", "hub", ... or "{GUID}").
bool InterfaceClassByName(const std::string& name, GUID& out);
std::string GuidText(const GUID& guid);  // "{xxxxxxxx-...}" in lower case

}  // namespace platform::device::sim
