// CQTKUSBUtilities: symbolic-name rules, vendor checks and device registry properties.
#include "phonelib/detect/QTKUSBUtilities.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "platform/device/DeviceApi.h"
#include "platform/win/Win32Failure.h"
#include "platform/log/LogText.h"

#include <cstring>

using platform::device::Api;
using namespace qtk::usb;

namespace {
constexpr int kMinLinkLength = 17;
constexpr int kMaxLinkLength = 512;
const char* const kKnownEnumerators[] = {"root", "disk", "usbstor", "pci", "sw", "hdaudio", "acpi", "bth"};
}  // namespace

namespace qtk::usb {

void LogCore(std::int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "%s", text.GetString());
}

CString Lower(const CString& text)
{
    CString copy = text;
    copy.MakeLower();
    return copy;
}

namespace {
// Owned by the thread's outermost PositionScope (a plain pointer: nothing to destroy at the thread's end).
thread_local Positions* t_positions = nullptr;
}  // namespace

Positions* CurrentPositions()
{
    return t_positions;
}

CString PidOf(const CString& lowerText)
{
    int at = lowerText.Find("pid");
    if (at < 0 || at + 8 > lowerText.GetLength()) return CString();
    return lowerText.Mid(at, 8);
}

}  // namespace qtk::usb

CQTKUSBUtilities::PositionScope::PositionScope() : m_owned(CurrentPositions() ? nullptr : new Positions)
{
    if (m_owned) t_positions = m_owned;
}

CQTKUSBUtilities::PositionScope::~PositionScope()
{
    if (!m_owned) return;
    t_positions = nullptr;
    delete m_owned;
}

QTKResultCode CQTKUSBUtilities::ValidateSymbolicName(const CString& link)
{
    int length = link.GetLength();
    if (length >= kMinLinkLength && length <= kMaxLinkLength) {
        CString lower = Lower(link);
        if (lower.Find("pid") >= 0) return QTK_OK;
        for (const char* known : kKnownEnumerators)
            if (lower.Find(known) >= 0) return QTK_OK;
    }
    LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::ValidateSymbolicName - Invalid symbolic - (%s)",
            platform::LogText(link).GetString());
    return QTK_ERR_INVALID_PARAMETER;
}

QTKResultCode CQTKUSBUtilities::ValidateVendor(const CString& link)
{
    QTKResultCode result = ValidateSymbolicName(link);
    if (result != QTK_OK) return result;
    if (IsKnownVendor(link)) return QTK_OK;
    LogCore(QTK_LOG_VERBOSE, "CQTKUSBUtilities::ValidateVendor - Unknown vendor - %s",
            platform::LogText(link).GetString());
    return QTK_ERR_INVALID_PARAMETER;
}

bool CQTKUSBUtilities::IsKnownVendor(const CString& link)
{
    CString lower = Lower(link);
    // One read of the section: a read per key reads the whole file each time.
    const CQTKSettings::SectionValues vendors = CQTKSettings::GetSection("QTK_VIDS");
    for (int i = 0;; ++i) {
        auto entry = vendors.find(CString::FormatS("%s_%d", "VID", i));
        if (entry == vendors.end()) return false;
        CString value = entry->second;
        value.MakeLower();
        if (!value.IsEmpty() && lower.Find(value) >= 0) return true;
    }
}

QTKResultCode CQTKUSBUtilities::GetDeviceInstanceID(const CString& link, CString& id)
{
    QTKResultCode result = ValidateSymbolicName(link);
    if (result != QTK_OK) return result;
    int end = link.Find("#{");
    if (end < 4) return QTK_ERR_INVALID_PARAMETER;
    id = link.Mid(4, end - 4);
    id.Replace('#', '\\');
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::GetPIDFromSymbolicName(const CString& link, CString& pid)
{
    QTKResultCode result = ValidateSymbolicName(link);
    if (result != QTK_OK) return result;
    pid = PidOf(Lower(link));
    if (!pid.IsEmpty()) return QTK_OK;
    CString below;
    if (GetDeviceBelowHub(link, below) == QTK_OK) pid = PidOf(Lower(below));
    if (!pid.IsEmpty()) return QTK_OK;
    LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::GetPIDFromSymbolicName: Parent instance ID doesnot contain PID.");
    return QTK_ERR_FAILED;
}

bool CQTKUSBUtilities::CheckSymbolicNameForSerialNum(const CString& link)
{
    int first = link.Find('#');
    int second = first >= 0 ? link.Find('#', first + 1) : -1;
    if (second < 0) return false;
    return link.Find('&', second + 1) < 0;
}

QTKResultCode CQTKUSBUtilities::GetSerialFromSymbolicName(const CString& link, CString& serial)
{
    serial.Empty();
    CString below;
    if (GetDeviceBelowHub(link, below) != QTK_OK) return QTK_ERR_FAILED;
    // Windows makes up "5&1a2b3c&0&3" from the port for a device that reports no serial number.
    const int last = below.ReverseFind('\\');
    if (last < 0 || last + 1 >= below.GetLength() || below.Find('&', last) >= 0) return QTK_ERR_FAILED;
    serial = below.Mid(last + 1);
    return QTK_OK;
}

int CQTKUSBUtilities::GetInterfaceNumber(const CString& link)
{
    CString lower = Lower(link);
    int at = lower.Find("mi", 15);
    if (at < 0 || lower.Find("mi_", at) != at) return kAnyInterface;
    int number = 0;
    int digits = 0;
    for (int i = at + 3; i < lower.GetLength() && lower[i] >= '0' && lower[i] <= '9' && digits < 3; ++i, ++digits)
        number = number * 10 + (lower[i] - '0');
    return digits ? number : kAnyInterface;
}

CString CQTKUSBUtilities::MakeHubSymbolicName(const CString& instanceId)
{
    CString name = instanceId;
    name.Replace('\\', '#');
    return CString("\\\\?\\") + name + "#" + kUsbHubClassText;
}

// --- Registry properties ---------------------------------------------------------------------

QTKResultCode CQTKUSBUtilities::GetServiceString(const CString& link, CString& service)
{
    CString id;
    QTKResultCode result = GetDeviceInstanceID(link, id);
    if (result != QTK_OK) return result;
    return GetDevRegValueSZUsingDeviceInstance(id, CM_DRP_SERVICE, service) == QTK_OK ? QTK_OK : QTK_ERR_FAILED;
}

QTKResultCode CQTKUSBUtilities::GetDevRegValueSZ(const CString& linkOrInstanceId, ULONG property, CString& value)
{
    CString id = linkOrInstanceId;
    if (linkOrInstanceId.Find("#{") >= 0) {
        QTKResultCode result = GetDeviceInstanceID(linkOrInstanceId, id);
        if (result != QTK_OK) return result;
    }
    return GetDevRegValueSZUsingDeviceInstance(id, property, value);
}

QTKResultCode CQTKUSBUtilities::GetDevRegValueSZUsingDeviceInstance(const CString& instanceId, ULONG property,
                                                                    CString& value)
{
    DEVINST node = 0;
    if (GetDevInst(instanceId, node) != QTK_OK) return QTK_ERR_FAILED;
    return ReadNodeText(node, property, value) ? QTK_OK : QTK_ERR_FAILED;
}

bool CQTKUSBUtilities::IsDeviceConditionSatisfied(const CString& link, ULONG property, const CString& text)
{
    CString value;
    if (GetDevRegValueSZ(link, property, value) != QTK_OK) return false;
    LogCore(QTK_LOG_NORMAL, "CQTKUSBUtilities::IsDeviceConditionSatisfied - Value = (%s)", value.GetString());
    return value.Find(text) >= 0;
}

QTKResultCode CQTKUSBUtilities::GetCustomInterfaceProperty(const CString& link, const CString& valueName,
                                                           std::vector<BYTE>& buffer, DWORD& size, DWORD& type,
                                                           QTKDeviceId deviceId)
{
    QTKDeviceId logId = deviceId < 2000 ? deviceId : QTK_NO_DEVICE_ID;
    buffer.clear();
    auto fail = [&](const char* step) {
        platform::LogWin32Failure(
            [&](const char* line) {
                QTKLog(logId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBUtilities::GetCustomInterfaceProperty - %s",
                       line);
            },
            step, platform::LogText(link).GetString());
        buffer.clear();
        return QTK_ERR_FAILED;
    };
    platform::device::UniqueDevInfoList set(Api().SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!set) return fail("SetupDiCreateDeviceInfoList");
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!Api().SetupDiOpenDeviceInterfaceA(set.get(), link, 0, &interfaceData))
        return fail("SetupDiOpenDeviceInterface");
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof(deviceData);
    DWORD required = 0;
    // Asked without a detail buffer: it fails for the missing room but fills the device's data.
    if (!Api().SetupDiGetDeviceInterfaceDetailA(set.get(), &interfaceData, nullptr, 0, &required, &deviceData) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return fail("SetupDiGetDeviceInterfaceDetail");
    UniqueHKey key(Api().SetupDiOpenDevRegKey(set.get(), &deviceData, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (!key) return fail("SetupDiOpenDevRegKey");
    DWORD valueSize = 0;
    DWORD valueType = 0;
    LONG status = RegQueryValueExA(key.get(), valueName, nullptr, &valueType, nullptr, &valueSize);
    if (status != ERROR_SUCCESS || valueSize == 0) {
        SetLastError(status != ERROR_SUCCESS ? static_cast<DWORD>(status) : ERROR_INVALID_DATA);
        return fail("RegQueryValueEx");
    }
    DWORD room = valueSize;
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ)
        room += 1;
    else if (valueType == REG_MULTI_SZ)
        room += 2;
    buffer.assign(room, 0);
    DWORD readSize = valueSize;
    status = RegQueryValueExA(key.get(), valueName, nullptr, &valueType, buffer.data(), &readSize);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return fail("RegQueryValueEx");
    }
    size = room;
    type = valueType;
    return QTK_OK;
}

bool CQTKUSBUtilities::IsTIBootROMDevice(const CString& link)
{
    if (Lower(link).Find("vid_0451") < 0) return false;
    std::vector<BYTE> value;
    DWORD size = 0;
    DWORD type = 0;
    if (GetCustomInterfaceProperty(link, "NoSetConfiguration", value, size, type, QTK_NO_DEVICE_ID) != QTK_OK)
        return false;
    return type == REG_DWORD && !value.empty() && value[0] == 1;
}

bool CQTKUSBUtilities::IsModemFilterEnabled(const CString& filterName, const CString& link)
{
    if (filterName.IsEmpty() || link.IsEmpty() || filterName != "cvlmodem") return false;
    CString pid = PidOf(Lower(link));
    if (pid.IsEmpty()) return false;
    CString filters;
    if (GetDevRegValueSZ(link, CM_DRP_LOWERFILTERS, filters) != QTK_OK || Lower(filters).Find(filterName) < 0)
        return false;
    int enabled = 1;
    const int fallback = 1;
    CQTKSettings::GetIntWithDefault("CORVAMODEM", pid, &fallback, enabled);
    LogCore(QTK_LOG_NORMAL, "|INI| - CORVAMODEM = (%d)", enabled);
    return enabled == 1;
}

QTKResultCode CQTKUSBUtilities::ValidateForHCModems(const CString& link, CString& description, CString& friendlyName)
{
    CString id;
    if (ValidateVendor(link) != QTK_OK || GetDeviceInstanceID(link, id) != QTK_OK) return QTK_ERR_INVALID_PARAMETER;
    DEVINST node = 0;
    if (GetDevInst(id, node) != QTK_OK) return QTK_ERR_FAILED;
    CString service;
    if (!ReadNodeText(node, CM_DRP_SERVICE, service)) return QTK_ERR_FAILED;
    if (Lower(service).Find("modem") < 0) return QTK_ERR_NOT_SUPPORTED;
    constexpr ULONG kNameRoom = 460;
    if (!ReadNodeText(node, CM_DRP_FRIENDLYNAME, friendlyName, kNameRoom) ||
        !ReadNodeText(node, CM_DRP_DEVICEDESC, description, kNameRoom))
        return QTK_ERR_FAILED;
    return QTK_OK;
}

QTKResultCode CQTKUSBUtilities::ValidateHCDFlashDevice(const CString& controllerLink,
                                                       const CString& expectedDescription)
{
    CString id;
    if (GetDeviceInstanceID(controllerLink, id) != QTK_OK) return QTK_ERR_INVALID_PARAMETER;
    DEVINST node = 0;
    DEVINST child = 0;
    if (GetDevInst(id, node) != QTK_OK || Api().CM_Get_Child(&child, node, 0) != CR_SUCCESS) return QTK_ERR_FAILED;
    CString description;
    if (!ReadNodeText(child, CM_DRP_DEVICEDESC, description)) return QTK_ERR_FAILED;
    return description.CompareNoCase(expectedDescription) == 0 ? QTK_OK : QTK_ERR_NOT_FLASH_DEVICE;
}

QTKResultCode CQTKUSBUtilities::GetHostControllerType(const CString& instanceId, int& kind)
{
    CString service;
    QTKResultCode result = GetDevRegValueSZUsingDeviceInstance(instanceId, CM_DRP_SERVICE, service);
    if (result != QTK_OK) return result;
    service.MakeLower();
    if (service == "usbuhci" || service == "uhcd" || service == "openhci" || service == "usbohci")
        kind = 1;
    else if (service == "usbehci")
        kind = 2;
    else
        return QTK_ERR_NOT_SUPPORTED;
    return QTK_OK;
}
