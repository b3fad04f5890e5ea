// Simulated trees with one network phone: its adapter (PC side), its USB device with the ndis
// interface that stands for the adapter, and what else a test adds.
#pragma once

#include <string>

namespace blantest {

constexpr const char* kAdapterGuid = "{6E1A1B2C-3D4E-4F50-8A9B-0C1D2E3F4A5B}";

struct PhoneNet {
    std::string service = "usb_rndis";  // the driver service of the phone's network function
    bool dhcp = true;
    int dhcpReady = 0;  // adapter answers before its DHCP server shows
    std::string hostAddress = "127.0.0.2";
    std::string dhcpServer = "127.0.0.1";
    std::string deviceLines;  // more keys of the device section ("string.4 = ...")
    std::string sections;     // more sections ("[registry ...]")
    bool plugged = true;      // plugged when the tree loads
};

inline std::string BlanTree(const PhoneNet& p)
{
    return "[controller ehci0]\nports = 6\n"
           "[adapter net1]\nguid = " +
           std::string(kAdapterGuid) +
           "\ndescription = Corvalin USB Remote NDIS Network Device\nmac = 02-1e-3c-00-00-01\nindex = 14\n"
           "address = " +
           p.hostAddress + "\ngateway = " + p.dhcpServer + "\ndhcp = " + (p.dhcp ? "1" : "0") +
           "\ndhcpserver = " + p.dhcpServer + "\ndhcpready = " + std::to_string(p.dhcpReady) + "\n" +
           "[device phone1]\nvid = 3c1e\npid = 4a10\nserial = BL0001\nmanufacturer = Corvalin\n"
           "product = Corvalin Phone\n" +
           p.deviceLines +
           "[interface phone1.0]\nclass = e0\nsubclass = 01\nprotocol = 03\nendpoints = 81:int:8:1\n"
           "service = " +
           p.service +
           "\ndescription = Corvalin USB Remote NDIS Network Device\n"
           "classes = ndis\nadapter = net1\n"
           "[interface phone1.1]\nclass = 0a\nendpoints = 82:bulk:512, 02:bulk:512\nservice = " +
           p.service + "\n" + p.sections + (p.plugged ? "[events]\n0 = plug phone1 ehci0:2\n" : "");
}

}  // namespace blantest
