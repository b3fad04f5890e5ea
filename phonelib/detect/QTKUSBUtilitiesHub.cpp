// CQTKUSBUtilities: hub driver requests and USB descriptor reads, each bounded by the bytes returned.
#include "phonelib/detect/QTKUSBUtilities.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "platform/device/DeviceApi.h"
#include "platform/win/OsVersion.h"
#include "platform/log/LogText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;
using namespace qtk::usb;

namespace {
constexpr DWORD kIoctlNodeInformation = 0x220408;  // also the root-hub name on a controller handle
constexpr DWORD kIoctlNodeConnectionInformation = 0x22040C;
constexpr DWORD kIoctlDescriptorFromNodeConnection = 0x220410;
constexpr DWORD kIoctlNodeConnectionName = 0x220414;
constexpr DWORD kIoctlNodeConnectionDriverKeyName = 0x220420;
constexpr DWORD kIoctlHcdDriverKeyName = 0x220424;
constexpr DWORD kIoctlNodeConnectionInformationEx = 0x220448;

constexpr DWORD kRequestHeaderSize = 12;  // connection index + setup packet
constexpr DWORD kStringDataSize = 259;
constexpr DWORD kConnectionStatusOffset = 31;
constexpr DWORD kMaxNameBytes = 65536;

bool IsHandle(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

DWORD ReadU32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

void WriteU32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

bool UseExtendedConnectionInformation()
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    return mgr ? mgr->IsXPOrLater() : platform::IsXPOrLater();
}

// UTF-16LE code units from a byte range, up to the first NUL.
CString WideBytesToAnsi(const BYTE* data, DWORD bytes)
{
    std::wstring text;
    for (DWORD at = 0; at + 1 < bytes; at += 2) {
        wchar_t c = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return WideToAnsiString(text.c_str());
}

// A name request of the hub driver: ask with a short block for the length, then for the whole name.
// port < 0: the request has no connection index (controller requests).
bool QueryNodeName(HANDLE h, DWORD code, int port, CString& name)
{
    const DWORD header = port >= 0 ? 8 : 4;
    std::vector<BYTE> block(header + 2, 0);
    if (port >= 0) WriteU32(block.data(), static_cast<DWORD>(port));
    DWORD returned = 0;
    if (!Api().DeviceIoControl(h, code, block.data(), static_cast<DWORD>(block.size()), block.data(),
                               static_cast<DWORD>(block.size()), &returned, nullptr) ||
        returned < header)
        return false;
    DWORD actual = ReadU32(block.data() + header - 4);
    if (actual <= header || actual > kMaxNameBytes) return false;
    std::vector<BYTE> full(actual + 10, 0);
    if (port >= 0) WriteU32(full.data(), static_cast<DWORD>(port));
    returned = 0;
    if (!Api().DeviceIoControl(h, code, full.data(), static_cast<DWORD>(full.size()), full.data(),
                               static_cast<DWORD>(full.size()), &returned, nullptr) ||
        returned <= header)
        return false;
    name = WideBytesToAnsi(full.data() + header, std::min<DWORD>(returned, static_cast<DWORD>(full.size())) - header);
    return !name.IsEmpty();
}

CString WithDevicePrefix(const CString& name)
{
    if (name.IsEmpty() || name.Find("\\\\?\\") == 0) return name;
    return CString("\\\\?\\") + name;
}

QTKResultCode DataSizeFor(int type, DWORD& size)
{
    switch (type) {
        case CQTKUSBUtilities::DESC_DEVICE:
            size = CQTKUSBUtilities::kDeviceDescriptorSize;
            return QTK_OK;
        case CQTKUSBUtilities::DESC_CONFIGURATION:
            size = CQTKUSBUtilities::kConfigurationDescriptorSize;
            return QTK_OK;
        case CQTKUSBUtilities::DESC_STRING:
            size = kStringDataSize;
            return QTK_OK;
        default:
            return QTK_ERR_INVALID_PARAMETER;
    }
}

// The first interface (number, or any for 255) or endpoint (address) descriptor of a configuration.
QTKResultCode FindInConfiguration(const BYTE* data, DWORD end, int type, int index, BYTE* out, DWORD outSize)
{
    const DWORD wantedLength = type == CQTKUSBUtilities::DESC_INTERFACE ? CQTKUSBUtilities::kInterfaceDescriptorSize
                                                                        : CQTKUSBUtilities::kEndpointDescriptorSize;
    for (DWORD at = 0; at + 2 <= end;) {
        DWORD length = data[at];
        if (length == 0 || at + length > end) break;
        if (data[at + 1] == type) {
            int key = length > 2 ? data[at + 2] : 0;
            if (length != wantedLength) {
                if (type == CQTKUSBUtilities::DESC_INTERFACE)
                    LogCore(QTK_LOG_WARNING,
                            "CQTKUSBUtilities::GetDescriptor Invalid interface descriptor length encountered for "
                            "interface number(%d)",
                            key);
                else
                    LogCore(QTK_LOG_WARNING,
                            "CQTKUSBUtilities::GetDescriptor Invalid endpoint descriptor length encountered for "
                            "endpoint address (%d)",
                            key);
            } else if (key == index || (type == CQTKUSBUtilities::DESC_INTERFACE && index == 255)) {
                std::memcpy(out, data + at, std::min(wantedLength, outSize));
                return QTK_OK;
            }
        }
        at += length;
    }
    return QTK_ERR_FAILED;
}
}  // namespace

HANDLE CQTKUSBUtilities::OpenParentHub(const CString& link, int& port)
{
    CString hubLink;
    if (GetParentHubSymbolicName(link, hubLink) != QTK_OK || GetDeviceConnectionIndex(link, hubLink, port) != QTK_OK)
        return INVALID_HANDLE_VALUE;
    HANDLE hub = Api().CreateFileA(hubLink, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!IsHandle(hub)) {
        LogCore(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetStringDescriptor - Could not create hub handle");
        return INVALID_HANDLE_VALUE;
    }
    return hub;
}

QTKResultCode CQTKUSBUtilities::GetHubDescriptor(HANDLE hub, BYTE (&nodeInformation)[kNodeInformationSize])
{
    if (!IsHandle(hub)) return QTK_ERR_INVALID_PARAMETER;
    std::memset(nodeInformation, 0, sizeof(nodeInformation));
    DWORD returned = 0;
    if (!Api().DeviceIoControl(hub, kIoctlNodeInformation, nodeInformation, sizeof(nodeInformation), nodeInformation,
                               sizeof(nodeInformation), &returned, nullptr) ||
        returned < 7) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetHubDescriptor - IOCTL_USB_GET_NODE_INFORMATION, Error = %lu",
                GetLastError());
        return QTK_ERR_FAILED;
    }
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::GetNumberOfPorts(HANDLE hub, int& count)
{
    BYTE info[kNodeInformationSize];
    QTKResultCode result = GetHubDescriptor(hub, info);
    if (result != QTK_OK) return result;
    count = info[6];
    return count > 0 ? QTK_OK : QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::GetNodeConnectionInformation(HANDLE hub, BYTE (&buffer)[kNodeConnectionInformationSize],
                                                             bool extended)
{
    if (!IsHandle(hub)) return QTK_ERR_INVALID_PARAMETER;
    DWORD port = ReadU32(buffer);
    std::memset(buffer, 0, sizeof(buffer));
    WriteU32(buffer, port);
    DWORD returned = 0;
    DWORD code = extended ? kIoctlNodeConnectionInformationEx : kIoctlNodeConnectionInformation;
    if (!Api().DeviceIoControl(hub, code, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned, nullptr)) {
        LogCore(QTK_LOG_ERROR,
                "CQTKUSBUtilities::GetNodeConnectionInformation - IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, Error = "
                "%lu",
                GetLastError());
        return QTK_ERR_FAILED;
    }
    if (returned < sizeof(buffer)) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetNodeConnectionInformation - Returned length (%lu) too small",
                returned);
        return QTK_ERR_FAILED;
    }
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::GetDeviceDescriptorOnPort(HANDLE hub, int port,
                                                          BYTE (&descriptor)[kDeviceDescriptorSize])
{
    BYTE info[kNodeConnectionInformationSize] = {};
    WriteU32(info, static_cast<DWORD>(port));
    QTKResultCode result = GetNodeConnectionInformation(hub, info, UseExtendedConnectionInformation());
    if (result != QTK_OK) return result;
    // A port whose device is leaving (or gone) still answers, with an all-zero descriptor.
    if (ReadU32(info + kConnectionStatusOffset) != 1) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDeviceDescriptorOnPort - No device connected at port %d", port);
        return QTK_ERR_DEVICE_NOT_FOUND;
    }
    std::memcpy(descriptor, info + 4, sizeof(descriptor));
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::GetDeviceDescriptor(const CString& link, BYTE (&descriptor)[kDeviceDescriptorSize])
{
    int port = -1;
    UniqueDeviceHandle hub(OpenParentHub(link, port));
    if (!hub) return QTK_ERR_INVALID_PARAMETER;
    return GetDeviceDescriptorOnPort(hub.get(), port, descriptor);
}

QTKResultCode CQTKUSBUtilities::GetDescriptor(HANDLE hub, int port, int type, int index, BYTE* out, DWORD outSize)
{
    if (!IsHandle(hub) || port == 0 || !out || outSize == 0) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDescriptor Invalid Input Parameters");
        return QTK_ERR_INVALID_PARAMETER;
    }
    if (type < DESC_DEVICE || type > DESC_ENDPOINT) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDescriptor Invalid descriptortype");
        return QTK_ERR_INVALID_PARAMETER;
    }
    DWORD dataSize = 0;
    WORD value = 0;
    WORD language = 0;
    if (type == DESC_INTERFACE || type == DESC_ENDPOINT) {
        BYTE head[kConfigurationDescriptorSize] = {};
        if (GetDescriptor(hub, port, DESC_CONFIGURATION, 0, head, sizeof(head)) != QTK_OK) {
            LogCore(QTK_LOG_ERROR,
                    "CQTKUSBUtilities::GetDescriptor: Could not get configuration descritor in order to "
                    "get interface descriptor");
            return QTK_ERR_FAILED;
        }
        dataSize = static_cast<DWORD>(head[2] | (head[3] << 8));
        if (dataSize < kConfigurationDescriptorSize) dataSize = kConfigurationDescriptorSize;
        value = 0x0200;
    } else {
        DataSizeFor(type, dataSize);
        value = static_cast<WORD>(type << 8);
        if (type == DESC_STRING) {
            value = static_cast<WORD>(0x0300 + (index & 0xFF));
            language = 0x0409;
        }
    }
    std::vector<BYTE> request(kRequestHeaderSize + dataSize, 0);
    WriteU32(request.data(), static_cast<DWORD>(port));
    request[6] = static_cast<BYTE>(value);
    request[7] = static_cast<BYTE>(value >> 8);
    request[8] = static_cast<BYTE>(language);
    request[9] = static_cast<BYTE>(language >> 8);
    request[10] = static_cast<BYTE>(dataSize);
    request[11] = static_cast<BYTE>(dataSize >> 8);
    DWORD returned = 0;
    if (!Api().DeviceIoControl(hub, kIoctlDescriptorFromNodeConnection, request.data(),
                               static_cast<DWORD>(request.size()), request.data(), static_cast<DWORD>(request.size()),
                               &returned, nullptr)) {
        LogCore(QTK_LOG_ERROR,
                "CQTKUSBUtilities::GetStringDescriptor - IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, Error = %lu",
                GetLastError());
        return QTK_ERR_FAILED;
    }
    // Only what the hub driver really wrote is looked at.
    DWORD got = returned > kRequestHeaderSize
                    ? std::min<DWORD>(returned, static_cast<DWORD>(request.size())) - kRequestHeaderSize
                    : 0;
    DWORD needed = type == DESC_STRING ? 4 : dataSize;
    if (got < needed) {
        LogCore(QTK_LOG_ERROR,
                "CQTKUSBUtilities::GetStringDescriptor Returned descriptor buffer length(%lu) is too small for "
                "descriptor type(%d)",
                got, type);
        return QTK_ERR_FAILED;
    }
    const BYTE* data = request.data() + kRequestHeaderSize;
    if (type == DESC_DEVICE || type == DESC_CONFIGURATION) {
        std::memcpy(out, data, std::min(dataSize, outSize));
        return QTK_OK;
    }
    if (type == DESC_STRING) {
        DWORD length = std::min<DWORD>(data[0], got);
        CString text = length > 2 ? WideBytesToAnsi(data + 2, length - 2) : CString();
        DWORD copy = std::min<DWORD>(static_cast<DWORD>(text.GetLength()), std::min<DWORD>(255, outSize - 1));
        std::memcpy(out, text.GetString(), copy);
        out[copy] = 0;
        return copy > 0 ? QTK_OK : QTK_ERR_FAILED;
    }
    return FindInConfiguration(data, got, type, index, out, outSize);
}

QTKResultCode CQTKUSBUtilities::GetInterfaceDescriptor(const CString& link,
                                                       BYTE (&descriptor)[kInterfaceDescriptorSize])
{
    int port = -1;
    UniqueDeviceHandle hub(OpenParentHub(link, port));
    if (!hub) return QTK_ERR_INVALID_PARAMETER;
    return GetDescriptor(hub.get(), port, DESC_INTERFACE, GetInterfaceNumber(link), descriptor, sizeof(descriptor));
}

QTKResultCode CQTKUSBUtilities::GetConfigurationDescriptor(const CString& link,
                                                           BYTE (&descriptor)[kConfigurationDescriptorSize])
{
    int port = -1;
    UniqueDeviceHandle hub(OpenParentHub(link, port));
    if (!hub) return QTK_ERR_INVALID_PARAMETER;
    return GetDescriptor(hub.get(), port, DESC_CONFIGURATION, 0, descriptor, sizeof(descriptor));
}

QTKResultCode CQTKUSBUtilities::GetDeviceDescriptorByRequest(const CString& link,
                                                             BYTE (&descriptor)[kDeviceDescriptorSize])
{
    int port = -1;
    UniqueDeviceHandle hub(OpenParentHub(link, port));
    if (!hub) return QTK_ERR_INVALID_PARAMETER;
    return GetDescriptor(hub.get(), port, DESC_DEVICE, 0, descriptor, sizeof(descriptor));
}

QTKResultCode CQTKUSBUtilities::GetStringDescriptor(HANDLE hub, int port, int which, CString& text, int index)
{
    text.Empty();
    int stringIndex = 0;
    QTKResultCode result = QTK_OK;
    if (which == STRING_MANUFACTURER || which == STRING_PRODUCT || which == STRING_SERIAL) {
        BYTE device[kDeviceDescriptorSize] = {};
        result = GetDeviceDescriptorOnPort(hub, port, device);
        stringIndex = device[14 + which];
    } else if (which == STRING_CONFIGURATION) {
        BYTE configuration[kConfigurationDescriptorSize] = {};
        result = GetDescriptor(hub, port, DESC_CONFIGURATION, 0, configuration, sizeof(configuration));
        stringIndex = configuration[6];
    } else if (which == STRING_INTERFACE) {
        BYTE interfaceDescriptor[kInterfaceDescriptorSize] = {};
        result = GetDescriptor(hub, port, DESC_INTERFACE, index, interfaceDescriptor, sizeof(interfaceDescriptor));
        stringIndex = interfaceDescriptor[8];
    } else if (which == STRING_BY_INDEX) {
        stringIndex = index;
    } else {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetStringDescriptor Descriptor type not supported.");
        return QTK_ERR_INVALID_PARAMETER;
    }
    if (result != QTK_OK) return result;
    if (stringIndex == 0 && index > 0) stringIndex = index;
    if (stringIndex == 0) {
        LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::GetStringDescriptor No String descriptor string present.");
        return QTK_OK;
    }
    BYTE room[kStringDataSize + 1] = {};
    result = GetDescriptor(hub, port, DESC_STRING, stringIndex, room, sizeof(room));
    if (result != QTK_OK) {
        LogCore(QTK_LOG_ERROR,
                "CQTKUSBUtilities::GetStringDescriptor Could not get string descriptor string . QTK "
                "Error (%d)",
                result);
        return QTK_ERR_INVALID_PARAMETER;
    }
    text = reinterpret_cast<const char*>(room);
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::GetStringDescriptor(const CString& link, int which, CString& text, int index)
{
    int port = -1;
    QTKResultCode result = QTK_ERR_INVALID_PARAMETER;
    UniqueDeviceHandle hub(OpenParentHub(link, port));
    if (hub) {
        if (which == STRING_INTERFACE) index = GetInterfaceNumber(link);
        result =
            GetStringDescriptor(hub.get(), port, which, text, index) == QTK_OK ? QTK_OK : QTK_ERR_INVALID_PARAMETER;
    }
    if (result != QTK_OK)
        LogCore(QTK_LOG_ERROR,
                "CQTKUSBUtilities::GetStringDescriptor Could not get string descriptor string for(%s). QTK Error (%d)",
                platform::LogText(link).GetString(), result);
    return result;
}

QTKResultCode CQTKUSBUtilities::GetDeviceConnectionIndex(const CString& link, const CString& hubLink, int& port,
                                                         bool skipVendorCheck)
{
    port = -1;
    Positions* known = CurrentPositions();
    const auto key = std::make_pair(link + "|" + hubLink, skipVendorCheck);
    if (known) {
        auto found = known->ports.find(key);
        if (found != known->ports.end()) {
            port = found->second;
            return QTK_OK;
        }
    }
    if ((skipVendorCheck ? ValidateSymbolicName(link) : ValidateVendor(link)) != QTK_OK ||
        ValidateSymbolicName(hubLink) != QTK_OK)
        return QTK_ERR_INVALID_PARAMETER;
    CString below;
    CString driverKey;
    if (GetDeviceBelowHub(link, below) != QTK_OK ||
        GetDevRegValueSZUsingDeviceInstance(below, CM_DRP_DRIVER, driverKey) != QTK_OK)
        return QTK_ERR_FAILED;
    UniqueDeviceHandle hub(Api().CreateFileA(hubLink, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hub) {
        const DWORD error = GetLastError();
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDeviceConnectionIndex - Could not open hub (%s). Error = (%lu)",
                platform::LogText(hubLink).GetString(), error);
        return QTK_ERR_FAILED;
    }
    BYTE info[kNodeInformationSize];
    if (GetHubDescriptor(hub.get(), info) != QTK_OK) return QTK_ERR_FAILED;
    int count = info[6];
    if (count == 0) {
        LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDeviceConnectionIndex: Invalid number of ports: %d from hub: %s",
                count, platform::LogText(hubLink).GetString());
        return QTK_ERR_FAILED;
    }
    for (int candidate = 1; candidate <= count; ++candidate) {
        BYTE connection[kNodeConnectionInformationSize] = {};
        WriteU32(connection, static_cast<DWORD>(candidate));
        if (GetNodeConnectionInformation(hub.get(), connection, false) != QTK_OK ||
            ReadU32(connection + kConnectionStatusOffset) != 1)
            continue;
        CString name;
        if (QueryNodeName(hub.get(), kIoctlNodeConnectionDriverKeyName, candidate, name) &&
            name.CompareNoCase(driverKey) == 0) {
            port = candidate;
            if (known) known->ports[key] = port;
            return QTK_OK;
        }
    }
    LogCore(QTK_LOG_ERROR, "CQTKUSBUtilities::GetDeviceConnectionIndex: Failed to match the driver key names.");
    return QTK_ERR_FAILED;
}

CString CQTKUSBUtilities::GetRootHubNameFromHCDHandle(HANDLE controller)
{
    CString name;
    QueryNodeName(controller, kIoctlNodeInformation, -1, name);
    return WithDevicePrefix(name);
}

CString CQTKUSBUtilities::GetHubSymName(HANDLE hub, int port)
{
    CString name;
    QueryNodeName(hub, kIoctlNodeConnectionName, port, name);
    return WithDevicePrefix(name);
}

CString CQTKUSBUtilities::GetHCDDriverKeyName(HANDLE controller)
{
    CString name;
    QueryNodeName(controller, kIoctlHcdDriverKeyName, -1, name);
    return name;
}
