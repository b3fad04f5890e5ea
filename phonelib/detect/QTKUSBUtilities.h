// CQTKUSBUtilities: static reads of the Plug-and-Play tree, the USB hubs and device properties.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <vector>

// What drives a walk of the device tree from a starting interface (FindDeviceInstance).
struct QTKDeviceSearchCriteria {
    CString name;                          // the starting link, lower case
    CString service;                       // text the service name must contain
    int direction = 0;                     // 0 towards the root, 1 along the siblings
    const GUID* interfaceClass = nullptr;  // a matching node must also expose this class, when set
    int matchByService = 1;
    int stepLimit = -1;  // -1: no limit
};

namespace qtk::usb {
struct Positions;
}  // namespace qtk::usb

class CQTKUSBUtilities {
public:
    CQTKUSBUtilities() = delete;

    // {F18A0E88-C30C-11D0-8815-00A0C906BED8}
    static constexpr GUID kUsbHubClass = {0xf18a0e88, 0xc30c, 0x11d0, {0x88, 0x15, 0x00, 0xa0, 0xc9, 0x06, 0xbe, 0xd8}};
    static constexpr const char* kUsbHubClassText = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    static constexpr int kAnyInterface = 255;

    // Which string GetStringDescriptor reads.
    enum StringWhich : int {
        STRING_MANUFACTURER = 0,
        STRING_PRODUCT = 1,
        STRING_SERIAL = 2,
        STRING_CONFIGURATION = 0x100,
        STRING_INTERFACE = 0x200,
        STRING_BY_INDEX = 0x300,
    };
    // USB descriptor types GetDescriptor accepts.
    enum DescriptorType : int {
        DESC_DEVICE = 1,
        DESC_CONFIGURATION = 2,
        DESC_STRING = 3,
        DESC_INTERFACE = 4,
        DESC_ENDPOINT = 5,
    };
    static constexpr DWORD kNodeInformationSize = 76;
    static constexpr DWORD kNodeConnectionInformationSize = 35;
    static constexpr DWORD kDeviceDescriptorSize = 18;
    static constexpr DWORD kConfigurationDescriptorSize = 9;
    static constexpr DWORD kInterfaceDescriptorSize = 9;
    static constexpr DWORD kEndpointDescriptorSize = 7;

    // While a scope lives on a thread, that thread finds a link's parent hub and its port on it once
    // and answers from memory after: one arrival asks for them for its position and for each of its
    // string descriptors. The device-change thread takes one per record it handles.
    class PositionScope {
    public:
        PositionScope();
        ~PositionScope();
        PositionScope(const PositionScope&) = delete;
        PositionScope& operator=(const PositionScope&) = delete;

    private:
        qtk::usb::Positions* m_owned;  // scopes nest: the outermost one owns what was found
    };

    // --- Names and links ---------------------------------------------------------------------
    static QTKResultCode ValidateSymbolicName(const CString& link);
    static QTKResultCode ValidateVendor(const CString& link);
    static bool IsKnownVendor(const CString& link);
    static QTKResultCode GetDeviceInstanceID(const CString& link, CString& id);
    static QTKResultCode GetPIDFromSymbolicName(const CString& link, CString& pid);
    static bool CheckSymbolicNameForSerialNum(const CString& link);
    // The serial number of the USB device the link belongs to, as Windows names its device node by it;
    // QTK_ERR_FAILED for a device without one (its node is named by its port) or not found.
    static QTKResultCode GetSerialFromSymbolicName(const CString& link, CString& serial);
    // The link's interface number (after "mi_"), or kAnyInterface.
    static int GetInterfaceNumber(const CString& link);
    // "\\?\" + instance id with '\' as '#' + "#" + the hub class.
    static CString MakeHubSymbolicName(const CString& instanceId);

    // --- Device tree -------------------------------------------------------------------------
    static QTKResultCode GetParentHubSymbolicName(const CString& link, CString& hubLink);
    static QTKResultCode GetDeviceBelowHub(const CString& link, CString& id);
    static QTKResultCode FindDeviceInstanceEx(const CString& link, CString& id, const CString& service, int direction,
                                              const GUID* interfaceClass);
    static QTKResultCode FindDeviceInstance(const QTKDeviceSearchCriteria& criteria, CString& id);
    static bool GetParentDeviceSymLink(const CString& link, CString& parentLink, const GUID& interfaceClass);
    static QTKResultCode GetDeviceConnectionIndex(const CString& link, const CString& hubLink, int& port,
                                                  bool skipVendorCheck = false);
    static QTKResultCode IsInterfaceTypePresent(const CString& instanceId, const GUID* interfaceClass);
    static QTKResultCode FindIfDeviceExists(const CString& link);
    static QTKResultCode GetDevInst(const CString& instanceId, DEVINST& node);
    static QTKResultCode FindDeviceStatus(const CString& instanceId, ULONG& status, ULONG& problem);
    static bool IsDeviceStarted(const CString& instanceId);
    static QTKResultCode GetGivenParentDevID(const CString& instanceId, const CString& service, CString& parentId);
    static QTKResultCode FindDeviceByDriverKey(const CString& driverKey, CString& instanceId, CString& description);
    static QTKResultCode EnumerateDevices(const GUID* setupClass, const char* enumerator, DWORD flags,
                                          CStringArray& instanceIds);

    // --- Registry properties -----------------------------------------------------------------
    static QTKResultCode GetServiceString(const CString& link, CString& service);
    static QTKResultCode GetDevRegValueSZ(const CString& linkOrInstanceId, ULONG property, CString& value);
    static QTKResultCode GetDevRegValueSZUsingDeviceInstance(const CString& instanceId, ULONG property, CString& value);
    static bool IsDeviceConditionSatisfied(const CString& link, ULONG property, const CString& text);
    // The value of the interface's device key (DIREG_DEV). size: bytes in buffer, which holds the value
    // zero-padded by one byte for REG_SZ/REG_EXPAND_SZ and two for REG_MULTI_SZ.
    static QTKResultCode GetCustomInterfaceProperty(const CString& link, const CString& valueName,
                                                    std::vector<BYTE>& buffer, DWORD& size, DWORD& type,
                                                    QTKDeviceId deviceId);
    static bool IsTIBootROMDevice(const CString& link);
    static bool IsModemFilterEnabled(const CString& filterName, const CString& link);
    static QTKResultCode ValidateForHCModems(const CString& link, CString& description, CString& friendlyName);
    static QTKResultCode ValidateHCDFlashDevice(const CString& controllerLink, const CString& expectedDescription);
    // kind: 1 UHCI/OHCI, 2 EHCI.
    static QTKResultCode GetHostControllerType(const CString& instanceId, int& kind);

    // --- Hub driver and descriptors ----------------------------------------------------------
    // The parent hub, opened overlapped; the caller closes it through the device seam.
    // INVALID_HANDLE_VALUE when the hub or the port cannot be found or opened.
    static HANDLE OpenParentHub(const CString& link, int& port);
    static QTKResultCode GetHubDescriptor(HANDLE hub, BYTE (&nodeInformation)[kNodeInformationSize]);
    static QTKResultCode GetNumberOfPorts(HANDLE hub, int& count);
    // buffer: the port in its first 4 bytes on entry.
    static QTKResultCode GetNodeConnectionInformation(HANDLE hub, BYTE (&buffer)[kNodeConnectionInformationSize],
                                                      bool extended);
    static QTKResultCode GetDeviceDescriptorOnPort(HANDLE hub, int port, BYTE (&descriptor)[kDeviceDescriptorSize]);
    static QTKResultCode GetDeviceDescriptor(const CString& link, BYTE (&descriptor)[kDeviceDescriptorSize]);
    // out receives 18 (device), 9 (configuration, interface) or 7 (endpoint) bytes; outSize is its room.
    static QTKResultCode GetDescriptor(HANDLE hub, int port, int type, int index, BYTE* out, DWORD outSize);
    static QTKResultCode GetInterfaceDescriptor(const CString& link, BYTE (&descriptor)[kInterfaceDescriptorSize]);
    static QTKResultCode GetConfigurationDescriptor(const CString& link,
                                                    BYTE (&descriptor)[kConfigurationDescriptorSize]);
    static QTKResultCode GetDeviceDescriptorByRequest(const CString& link, BYTE (&descriptor)[kDeviceDescriptorSize]);
    static QTKResultCode GetStringDescriptor(HANDLE hub, int port, int which, CString& text, int index);
    static QTKResultCode GetStringDescriptor(const CString& link, int which, CString& text, int index = 0);
    static CString GetRootHubNameFromHCDHandle(HANDLE controller);
    static CString GetHubSymName(HANDLE hub, int port);
    static CString GetHCDDriverKeyName(HANDLE controller);
};
