// USB hub and host-controller I/O controls, answered with the Windows structure layouts.
#include "platform/simdevice/SimHubIo.h"

#include <winioctl.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace platform::device::sim {
namespace {

// Replies are put together as raw bytes, so a header or packing setting that changed these sizes
// would shift the fields. The build stops instead.
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) == 35);
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 12);
static_assert(sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) == 10);
static_assert(sizeof(USB_PIPE_INFO) == 11);

// Lets a handler set the error and return FALSE in one statement.
BOOL Fail(DWORD& error, DWORD code)
{
    error = code;
    return FALSE;
}

// Sends as much as fits and still succeeds: a 57-byte reply into 35 bytes returns 35. The callers
// make sure that out is not null and has their minimum size.
BOOL Reply(const std::vector<BYTE>& reply, void* out, DWORD outSize, DWORD& returned)
{
    returned = std::min<DWORD>(outSize, static_cast<DWORD>(reply.size()));
    std::memcpy(out, reply.data(), returned);
    return TRUE;
}

// {header with ActualLength at lengthOffset, then the UTF-16 name}: as much as the caller has room for.
BOOL NameReply(std::vector<BYTE> header, size_t lengthOffset, const std::string& name, void* out, DWORD outSize,
               DWORD& returned, DWORD& error)
{
    // The header and at least a terminator must fit; anything longer may be cut.
    if (outSize < header.size() + sizeof(WCHAR)) return Fail(error, ERROR_INVALID_PARAMETER);
    std::vector<BYTE> reply = header;
    // Each byte becomes one UTF-16 unit with a zero high byte, so names are expected to be ASCII.
    for (char c : name) {
        reply.push_back(static_cast<BYTE>(c));
        reply.push_back(0);
    }
    reply.push_back(0);
    reply.push_back(0);
    // The full length, taken before Reply cuts anything, so a caller can ask with a small buffer
    // first and then with the right one. An 8-byte header and a 4-letter name give 8 + 8 + 2 = 18.
    ULONG actual = static_cast<ULONG>(reply.size());
    std::memcpy(reply.data() + lengthOffset, &actual, sizeof(actual));
    return Reply(reply, out, outSize, returned);
}

BOOL NodeInformation(const SimHub& hub, void* out, DWORD outSize, DWORD& returned, DWORD& error)
{
    // Unlike the replies with a variable tail, this one is given whole or refused.
    if (outSize < sizeof(USB_NODE_INFORMATION)) return Fail(error, ERROR_INVALID_PARAMETER);
    USB_NODE_INFORMATION info{};
    info.NodeType = UsbHub;
    USB_HUB_DESCRIPTOR& d = info.u.HubInformation.HubDescriptor;
    d.bDescriptorLength = 9;
    d.bDescriptorType = 0x29;
    d.bNumberOfPorts = static_cast<UCHAR>(hub.ports);
    d.wHubCharacteristics = hub.isRoot ? 0x0009 : 0x00E0;
    d.bPowerOnToPowerGood = 50;
    d.bHubControlCurrent = 0;
    // Root hubs are reported as having their own power, other hubs as drawing it from the bus.
    info.u.HubInformation.HubIsBusPowered = hub.isRoot ? FALSE : TRUE;
    std::memcpy(out, &info, sizeof(info));
    returned = sizeof(info);
    return TRUE;
}

BOOL ConnectionInformation(const SimTree& tree, DEVINST hubNode, const SimHub& hub, bool extended, ULONG port,
                           void* out, DWORD outSize, DWORD& returned, DWORD& error)
{
    // The plain and extended structures are both 35 bytes, so one check and one layout serve both
    // requests.
    if (outSize < sizeof(USB_NODE_CONNECTION_INFORMATION)) return Fail(error, ERROR_INVALID_PARAMETER);
    // Ports count from 1: a hub with 4 ports accepts 1 to 4.
    if (port < 1 || port > static_cast<ULONG>(hub.ports)) return Fail(error, ERROR_INVALID_PARAMETER);
    std::vector<BYTE> reply(sizeof(USB_NODE_CONNECTION_INFORMATION), 0);
    auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(reply.data());
    info->ConnectionIndex = port;
    // An empty port is a successful answer with this status, so a caller can walk the ports
    // without treating gaps as errors.
    info->ConnectionStatus = NoDeviceConnected;
    if (const SimDeviceState* d = tree.DeviceAt(hubNode, static_cast<int>(port))) {
        // The smaller size bounds the copy; a short descriptor leaves the remaining fields zero.
        std::memcpy(&info->DeviceDescriptor, d->deviceDescriptor.data(),
                    std::min<size_t>(sizeof(info->DeviceDescriptor), d->deviceDescriptor.size()));
        info->CurrentConfigurationValue = 1;
        // The extended form has the speed (0 low, 1 full, 2 high) where the plain one has a low-speed flag.
        info->LowSpeed = extended ? static_cast<BOOLEAN>(d->spec.speed) : static_cast<BOOLEAN>(d->spec.speed == 0);
        info->DeviceIsHub = d->spec.isHub;
        info->DeviceAddress = d->address;
        info->ConnectionStatus = DeviceConnected;
        ULONG pipes = 0;
        // Lists the endpoints of all the device's interfaces in one run behind the fixed part, 11
        // bytes each.
        for (const SimInterfaceSpec& i : d->spec.interfaces)
            for (const SimEndpointSpec& e : i.endpoints) {
                USB_PIPE_INFO pipe{};
                // Length and type of a standard USB endpoint descriptor.
                pipe.EndpointDescriptor.bLength = 7;
                pipe.EndpointDescriptor.bDescriptorType = 5;
                pipe.EndpointDescriptor.bEndpointAddress = e.address;
                pipe.EndpointDescriptor.bmAttributes = e.attributes;
                pipe.EndpointDescriptor.wMaxPacketSize = e.maxPacket;
                pipe.EndpointDescriptor.bInterval = e.interval;
                const BYTE* p = reinterpret_cast<const BYTE*>(&pipe);
                reply.insert(reply.end(), p, p + sizeof(pipe));
                ++pipes;
            }
        // The inserts may have moved the vector's storage, so the old pointer must not be used any
        // more.
        info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(reply.data());
        // Counts the pipes the device has, even when Reply cuts them off. Three pipes make 35 + 33
        // = 68 bytes; a 35-byte buffer gets the count 3 and no entries.
        info->NumberOfOpenPipes = pipes;
    }
    return Reply(reply, out, outSize, returned);
}

// Answers a GET_DESCRIPTOR request with the caller's 12-byte request header followed by the stored
// descriptor bytes.
BOOL DescriptorRequest(const SimTree& tree, DEVINST hubNode, const std::vector<BYTE>& input, void* out, DWORD outSize,
                       DWORD& returned, DWORD& error)
{
    // Also keeps the subtraction for room below from wrapping around.
    if (input.size() < sizeof(USB_DESCRIPTOR_REQUEST) || outSize < sizeof(USB_DESCRIPTOR_REQUEST))
        return Fail(error, ERROR_INVALID_PARAMETER);
    USB_DESCRIPTOR_REQUEST request;
    std::memcpy(&request, input.data(), sizeof(request));
    const SimDeviceState* d = tree.DeviceAt(hubNode, static_cast<int>(request.ConnectionIndex));
    if (!d) return Fail(error, ERROR_GEN_FAILURE);
    // wValue has the descriptor type in its high byte and the index in its low byte: 0x0302 asks
    // for type 3, a string, with index 2.
    BYTE type = static_cast<BYTE>(request.SetupPacket.wValue >> 8);
    BYTE index = static_cast<BYTE>(request.SetupPacket.wValue);
    const std::vector<BYTE>* descriptor = nullptr;
    if (type == 1)
        descriptor = &d->deviceDescriptor;
    else if (type == 2)
        descriptor = &d->configuration;
    else if (type == 3) {
        // Strings are found by index alone; the language id in the request is not looked at.
        auto it = d->strings.find(index);
        if (it != d->strings.end()) descriptor = &it->second;
    }
    if (!descriptor)  // the device stalls the request
        return Fail(error, ERROR_GEN_FAILURE);
    // Three limits apply: the length asked for, the buffer and the descriptor. With wLength 255, a
    // 100-byte buffer and 18 bytes stored, room is 88, size is 18 and the reply is 30 bytes.
    DWORD room = std::min<DWORD>(request.SetupPacket.wLength, outSize - sizeof(USB_DESCRIPTOR_REQUEST));
    DWORD size = std::min<DWORD>(room, static_cast<DWORD>(descriptor->size()));
    std::vector<BYTE> reply(input.begin(), input.begin() + sizeof(USB_DESCRIPTOR_REQUEST));
    reply.insert(reply.end(), descriptor->begin(), descriptor->begin() + size);
    return Reply(reply, out, outSize, returned);
}

std::string WithoutDevicePrefix(const std::string& link)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return link.rfind("\\\\?\\", 0) == 0 ? link.substr(4) : link;
}

// Link of the node's first interface that belongs to a hub, or an empty string when there is none.
std::string HubLink(const SimTree& tree, DEVINST node)
{
    for (size_t index : tree.Node(node).interfaces)
        if (tree.Hub(tree.Interface(index).node)) return tree.Interface(index).broadcastName;
    return std::string();
}

}  // namespace

BOOL AnswerHubIoctl(const SimTree& tree, DEVINST hubNode, DWORD code, const void* in, DWORD inSize, void* out,
                    DWORD outSize, DWORD& returned, DWORD& error)
{
    returned = 0;
    const SimHub* hub = tree.Hub(hubNode);
    // A handle can outlast the hub's record in the tree; its requests then report a lost device.
    if (!hub) return Fail(error, ERROR_DEVICE_NOT_CONNECTED);
    if (!out) return Fail(error, ERROR_INVALID_PARAMETER);
    std::vector<BYTE> input;
    if (in && inSize) input.assign(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + inSize);
    ULONG port = 0;
    // The connection requests begin with the port number, so it is read once here. Input that is
    // too short leaves 0, and the cases that rely on the port check the size themselves.
    if (input.size() >= sizeof(ULONG)) std::memcpy(&port, input.data(), sizeof(port));
    switch (code) {
        case IOCTL_USB_GET_NODE_INFORMATION:
            return NodeInformation(*hub, out, outSize, returned, error);
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
            if (input.size() < sizeof(ULONG)) return Fail(error, ERROR_INVALID_PARAMETER);
            return ConnectionInformation(tree, hubNode, *hub, code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX,
                                         port, out, outSize, returned, error);
        case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
            return DescriptorRequest(tree, hubNode, input, out, outSize, returned, error);
        case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME:
        case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
            const SimDeviceState* d = tree.DeviceAt(hubNode, static_cast<int>(port));
            if (input.size() < sizeof(ULONG) || !d) return Fail(error, ERROR_INVALID_PARAMETER);
            // The reply starts with the port in bytes 0 to 3 and the length in bytes 4 to 7, hence
            // the offset 4 below.
            std::vector<BYTE> header(8, 0);
            std::memcpy(header.data(), &port, sizeof(port));
            // The second request is about hubs: another kind of device gets an empty name and
            // still succeeds, with a 10-byte reply.
            std::string name = code == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME
                                   ? tree.Node(d->node).driverKey
                                   : (d->spec.isHub ? WithoutDevicePrefix(HubLink(tree, d->node)) : std::string());
            return NameReply(header, 4, name, out, outSize, returned, error);
        }
        default:
            return Fail(error, ERROR_INVALID_FUNCTION);
    }
}

// Must name the same codes that AnswerControllerIoctl handles. DeviceIoControl uses it to choose
// between that function and the controller's endpoint.
bool IsControllerIoctl(DWORD code)
{
    return code == IOCTL_GET_HCD_DRIVERKEY_NAME || code == IOCTL_USB_GET_ROOT_HUB_NAME;
}

BOOL AnswerControllerIoctl(const SimTree& tree, DEVINST controller, DWORD code, const void*, DWORD, void* out,
                           DWORD outSize, DWORD& returned, DWORD& error)
{
    returned = 0;
    if (!out) return Fail(error, ERROR_INVALID_PARAMETER);
    const SimNode& node = tree.Node(controller);
    // The controller replies have no port field, so the length comes first, at offset 0 of a
    // 4-byte header.
    if (code == IOCTL_GET_HCD_DRIVERKEY_NAME)
        return NameReply(std::vector<BYTE>(4, 0), 0, node.driverKey, out, outSize, returned, error);
    if (code == IOCTL_USB_GET_ROOT_HUB_NAME) {
        // The first child with the root hub role is the answer; a controller without one reports a
        // lost device.
        for (DEVINST child : node.children)
            if (tree.Node(child).role == SimRole::RootHub)
                return NameReply(std::vector<BYTE>(4, 0), 0, WithoutDevicePrefix(HubLink(tree, child)), out, outSize,
                                 returned, error);
        return Fail(error, ERROR_DEVICE_NOT_CONNECTED);
    }
    return Fail(error, ERROR_INVALID_FUNCTION);
}

}  // namespace platform::device::sim
