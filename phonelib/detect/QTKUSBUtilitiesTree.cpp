// CQTKUSBUtilities: walks of the device tree (parent hub, node searches, status, enumeration).
#include "phonelib/detect/QTKUSBUtilities.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <setupapi.h>

#include <vector>

using platform::device::Api;
using platform::device::UniqueDevInfoList;
using namespace qtk::usb;

namespace {
constexpr ULONG kInstanceIdRoom = 512;
// A tree walk never visits more nodes than this, whatever the tree answers.
constexpr int kMaxWalkNodes = 4096;
}  // namespace

namespace qtk::usb {

bool ReadNodeId(DEVINST node, CString& id)
{
    char buffer[kInstanceIdRoom + 1] = {};
    if (Api().CM_Get_Device_IDA(node, buffer, kInstanceIdRoom, 0) != CR_SUCCESS) return false;
    id = buffer;
    id.MakeLower();
    return true;
}

bool ReadNodeText(DEVINST node, ULONG property, CString& value, ULONG maxRoom)
{
    ULONG type = 0;
    ULONG length = 0;
    CONFIGRET cr = Api().CM_Get_DevNode_Registry_PropertyA(node, property, &type, nullptr, &length, 0);
    if ((cr != CR_BUFFER_SMALL && cr != CR_SUCCESS) || length == 0) return false;
    if (maxRoom > 0 && length > maxRoom) length = maxRoom;
    std::vector<char> buffer(length + 2, 0);
    ULONG room = length;
    cr = Api().CM_Get_DevNode_Registry_PropertyA(node, property, &type, buffer.data(), &room, 0);
    if (cr != CR_SUCCESS) return false;
    if (room > length) room = length;
    if (type == REG_MULTI_SZ) {
        CString joined;
        for (ULONG at = 0; at < room && buffer[at];) {
            CString part(&buffer[at]);
            if (!joined.IsEmpty()) joined += ',';
            joined += part;
            at += static_cast<ULONG>(part.GetLength()) + 1;
        }
        value = joined;
    } else {
        value = CString(buffer.data());
    }
    return true;
}

bool ListPresentInterfaces(const GUID& interfaceClass, const char* enumerator, CStringArray& links)
{
    links.RemoveAll();
    UniqueDevInfoList set(
        Api().SetupDiGetClassDevsA(&interfaceClass, enumerator, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!Api().SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceClass, index, &data)) break;
        DWORD required = 0;
        Api().SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
        std::vector<BYTE> room(required, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(room.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!Api().SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, required, nullptr, nullptr)) break;
        room.back() = 0;
        links.Add(CString(detail->DevicePath));
    }
    return true;
}

}  // namespace qtk::usb

QTKResultCode CQTKUSBUtilities::GetDevInst(const CString& instanceId, DEVINST& node)
{
    CString id = instanceId;
    if (id.IsEmpty() ||
        Api().CM_Locate_DevNodeA(&node, id.GetBuffer(id.GetLength()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::GetDevInst - No device node for (%s)",
                platform::LogText(instanceId).GetString());
        return QTK_ERR_DEVICE_NOT_FOUND;
    }
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::IsInterfaceTypePresent(const CString& instanceId, const GUID* interfaceClass)
{
    if (instanceId.IsEmpty() || !interfaceClass) return QTK_ERR_INVALID_PARAMETER;
    UniqueDevInfoList set(
        Api().SetupDiGetClassDevsA(interfaceClass, instanceId, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return QTK_ERR_FAILED;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    return Api().SetupDiEnumDeviceInterfaces(set.get(), nullptr, interfaceClass, 0, &data) ? QTK_OK : QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::GetParentHubSymbolicName(const CString& link, CString& hubLink)
{
    Positions* known = CurrentPositions();
    if (known) {
        auto found = known->parentHubs.find(link);
        if (found != known->parentHubs.end()) {
            hubLink = found->second;
            return QTK_OK;
        }
    }
    CString id;
    QTKResultCode result = GetDeviceInstanceID(link, id);
    if (result != QTK_OK) return result;
    DEVINST node = 0;
    if (GetDevInst(id, node) == QTK_OK) {
        for (int step = 0; step < kMaxWalkNodes; ++step) {
            DEVINST parent = 0;
            CString parentId;
            if (Api().CM_Get_Parent(&parent, node, 0) != CR_SUCCESS || !ReadNodeId(parent, parentId)) break;
            CString service;
            ReadNodeText(parent, CM_DRP_SERVICE, service);
            service.MakeLower();
            if (IsInterfaceTypePresent(parentId, &kUsbHubClass) == QTK_OK &&
                (parentId.Find("hub") >= 0 || service.Find("hub") >= 0)) {
                hubLink = MakeHubSymbolicName(parentId);
                if (known) known->parentHubs[link] = hubLink;
                return QTK_OK;
            }
            node = parent;
        }
    }
    LogCore(QTK_LOG_NORMAL,
            "CQTKUSBUtilities::GetParentHubSymbolicName - Failed to get parent hub symbolic name. Error = (%lu)",
            GetLastError());
    return QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::GetDeviceBelowHub(const CString& link, CString& id)
{
    return FindDeviceInstanceEx(link, id, "hub", 0, &kUsbHubClass) == QTK_OK ? QTK_OK : QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::FindDeviceInstanceEx(const CString& link, CString& id, const CString& service,
                                                     int direction, const GUID* interfaceClass)
{
    QTKDeviceSearchCriteria criteria;
    criteria.name = Lower(link);
    criteria.service = service;
    criteria.direction = direction;
    criteria.interfaceClass = interfaceClass;
    return FindDeviceInstance(criteria, id);
}

QTKResultCode CQTKUSBUtilities::FindDeviceInstance(const QTKDeviceSearchCriteria& criteria, CString& id)
{
    CString current;
    QTKResultCode result = GetDeviceInstanceID(criteria.name, current);
    if (result != QTK_OK) return result;
    DEVINST node = 0;
    if (GetDevInst(current, node) != QTK_OK) return QTK_ERR_FAILED;
    id = current;
    CString wanted = Lower(criteria.service);
    int limit = criteria.stepLimit >= 0 ? criteria.stepLimit : kMaxWalkNodes;
    for (int step = 0; step < limit; ++step) {
        DEVINST next = 0;
        CONFIGRET cr =
            criteria.direction == 1 ? Api().CM_Get_Sibling(&next, node, 0) : Api().CM_Get_Parent(&next, node, 0);
        CString nextId;
        if (cr != CR_SUCCESS || !ReadNodeId(next, nextId)) break;
        if (criteria.matchByService) {
            CString service;
            ReadNodeText(next, CM_DRP_SERVICE, service);
            service.MakeLower();
            bool classOk =
                !criteria.interfaceClass || IsInterfaceTypePresent(nextId, criteria.interfaceClass) == QTK_OK;
            if (service.Find(wanted) >= 0 && classOk) {
                if (criteria.direction == 1) id = nextId;
                return QTK_OK;
            }
        }
        id = nextId;
        node = next;
    }
    return criteria.matchByService ? QTK_ERR_FAILED : QTK_OK;
}

bool CQTKUSBUtilities::GetParentDeviceSymLink(const CString& link, CString& parentLink, const GUID& interfaceClass)
{
    CString below;
    if (GetDeviceBelowHub(link, below) != QTK_OK) return false;
    CStringArray links;
    ListPresentInterfaces(interfaceClass, nullptr, links);
    for (const CString& candidate : links) {
        CString candidateId;
        if (GetDeviceInstanceID(candidate, candidateId) != QTK_OK || candidateId.CompareNoCase(below) != 0) continue;
        parentLink = candidate;
        LogCore(QTK_LOG_NORMAL,
                "CQTKUSBUtilities::GetParentDeviceSymLink - SetupDiGetDeviceInterfaceDetail Succeeded. Device "
                "instance id (%s) matches ",
                platform::LogText(candidateId).GetString());
        return true;
    }
    return false;
}

QTKResultCode CQTKUSBUtilities::FindIfDeviceExists(const CString& link)
{
    CString id;
    QTKResultCode result = GetDeviceInstanceID(link, id);
    if (result != QTK_OK) return result;
    DEVINST node = 0;
    return GetDevInst(id, node);
}

QTKResultCode CQTKUSBUtilities::FindDeviceStatus(const CString& instanceId, ULONG& status, ULONG& problem)
{
    if (instanceId.IsEmpty()) return QTK_ERR_INVALID_PARAMETER;
    DEVINST node = 0;
    if (GetDevInst(instanceId, node) != QTK_OK) return QTK_ERR_DEVICE_NOT_FOUND;
    CONFIGRET cr = Api().CM_Get_DevNode_Status(&status, &problem, node, 0);
    if (cr != CR_SUCCESS) {
        LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::FindDeviceStatus - CM_Get_DevNode_Status failed. Error = (%lu)", cr);
        return QTK_ERR_FAILED;
    }
    return QTK_OK;
}

bool CQTKUSBUtilities::IsDeviceStarted(const CString& instanceId)
{
    ULONG status = 0;
    ULONG problem = 0;
    return FindDeviceStatus(instanceId, status, problem) == QTK_OK && (status & DN_STARTED) && problem == 0;
}

QTKResultCode CQTKUSBUtilities::GetGivenParentDevID(const CString& instanceId, const CString& service,
                                                    CString& parentId)
{
    if (instanceId.IsEmpty() || service.IsEmpty()) return QTK_ERR_INVALID_PARAMETER;
    DEVINST node = 0;
    if (GetDevInst(instanceId, node) != QTK_OK) return QTK_ERR_FAILED;
    CString wanted = Lower(service);
    for (int step = 0; step < kMaxWalkNodes; ++step) {
        DEVINST parent = 0;
        CString id;
        if (Api().CM_Get_Parent(&parent, node, 0) != CR_SUCCESS || !ReadNodeId(parent, id)) break;
        CString parentService;
        if (ReadNodeText(parent, CM_DRP_SERVICE, parentService) && Lower(parentService).Find(wanted) >= 0) {
            parentId = id;
            return QTK_OK;
        }
        node = parent;
    }
    return QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::FindDeviceByDriverKey(const CString& driverKey, CString& instanceId,
                                                      CString& description)
{
    DEVINST root = 0;
    if (Api().CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return QTK_ERR_FAILED;
    std::vector<DEVINST> pending{root};
    for (int visited = 0; !pending.empty() && visited < kMaxWalkNodes; ++visited) {
        DEVINST node = pending.back();
        pending.pop_back();
        CString key;
        if (ReadNodeText(node, CM_DRP_DRIVER, key) && key.CompareNoCase(driverKey) == 0) {
            ReadNodeId(node, instanceId);
            ReadNodeText(node, CM_DRP_DEVICEDESC, description);
            return QTK_OK;
        }
        DEVINST sibling = 0;
        if (node != root && Api().CM_Get_Sibling(&sibling, node, 0) == CR_SUCCESS) pending.push_back(sibling);
        DEVINST child = 0;
        if (Api().CM_Get_Child(&child, node, 0) == CR_SUCCESS) pending.push_back(child);
    }
    return QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::EnumerateDevices(const GUID* setupClass, const char* enumerator, DWORD flags,
                                                 CStringArray& instanceIds)
{
    UniqueDevInfoList set(Api().SetupDiGetClassDevsA(setupClass, enumerator, nullptr, flags));
    if (!set) return QTK_OK;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        if (!Api().SetupDiEnumDeviceInfo(set.get(), index, &data)) break;
        char id[kInstanceIdRoom + 1] = {};
        if (Api().SetupDiGetDeviceInstanceIdA(set.get(), &data, id, kInstanceIdRoom, nullptr))
            instanceIds.Add(CString(id));
    }
    return QTK_OK;
}
