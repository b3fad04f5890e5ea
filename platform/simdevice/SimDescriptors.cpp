// USB descriptors of a simulated device, laid out byte for byte as devices send them.
#include "platform/simdevice/SimTree.h"

namespace platform::device::sim {
namespace {

void Put16(std::vector<BYTE>& out, WORD v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

std::vector<BYTE> StringDescriptor(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (wide.size() > 126)  // bLength is one byte
        wide.resize(126);
    std::vector<BYTE> out{static_cast<BYTE>(2 + 2 * wide.size()), 3};
    for (wchar_t c : wide) Put16(out, static_cast<WORD>(c));
    return out;
}

BYTE AddString(SimDeviceState& device, const std::string& text)
{
    if (text.empty()) return 0;
    BYTE index = static_cast<BYTE>(device.strings.size());  // index 0 holds the languages
    device.strings[index] = StringDescriptor(text);
    return index;
}

}  // namespace

void BuildDescriptors(SimDeviceState& device)
{
    const SimDeviceSpec& s = device.spec;
    device.strings.clear();
    device.strings[0] = {4, 3, 0x09, 0x04};  // US English only
    BYTE manufacturer = AddString(device, s.manufacturer);
    BYTE product = AddString(device, s.product);
    BYTE serial = AddString(device, s.serial);
    BYTE configuration = AddString(device, s.configuration);

    std::vector<BYTE>& d = device.deviceDescriptor;
    d = {18, 1};
    Put16(d, 0x0200);
    d.push_back(s.isHub ? 9 : 0);
    d.push_back(0);
    d.push_back(s.isHub && s.speed == 2 ? 1 : 0);
    d.push_back(s.speed == 0 ? 8 : 64);
    Put16(d, s.vid);
    Put16(d, s.pid);
    Put16(d, s.revision);
    d.push_back(manufacturer);
    d.push_back(product);
    d.push_back(serial);
    d.push_back(1);

    std::vector<BYTE> body;
    for (const SimInterfaceSpec& i : s.interfaces) {
        BYTE text = AddString(device, i.text);
        body.insert(body.end(), {9, 4, static_cast<BYTE>(i.number), 0, static_cast<BYTE>(i.endpoints.size()),
                                 i.interfaceClass, i.subclass, i.protocol, text});
        for (const SimEndpointSpec& e : i.endpoints) {
            body.insert(body.end(), {7, 5, e.address, e.attributes});
            Put16(body, e.maxPacket);
            body.push_back(e.interval);
        }
    }
    std::vector<BYTE>& c = device.configuration;
    c = {9, 2};
    Put16(c, static_cast<WORD>(9 + body.size()));
    c.push_back(static_cast<BYTE>(s.interfaces.size()));
    c.push_back(1);
    c.push_back(configuration);
    c.push_back(0x80);  // bus powered
    c.push_back(250);   // 500 mA
    c.insert(c.end(), body.begin(), body.end());

    for (const auto& [index, text] : s.fixedStrings) {
        if (text.empty())
            device.strings.erase(index);
        else
            device.strings[index] = StringDescriptor(text);
    }

    if (!s.rawDeviceDescriptor.empty()) device.deviceDescriptor = s.rawDeviceDescriptor;
    if (!s.rawConfigurationDescriptor.empty()) device.configuration = s.rawConfigurationDescriptor;
}

}  // namespace platform::device::sim
