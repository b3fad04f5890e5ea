// Session operations that reach beyond the interface list: the test-command protocol, the flash
// command, the USB device descriptor and a modem interface's COM port name.
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionUSB.h"
#include "platform/log/LogText.h"

#include <cstring>

using namespace qtk::sessions;

namespace {
// Offsets into the 18-byte device descriptor, in the same order as the field table in
// GetUSBDeviceDescriptor, so the two must change together. The byte at each offset is a string
// index, and 0 there means the device offers no such string.
constexpr BYTE kExplicitStringIndex[] = {14, 15, 16};  // iManufacturer, iProduct, iSerialNumber

void CopyString(char (&field)[QTK_USB_STRING_CHARS], const CString& text)
{
    std::memset(field, 0, sizeof(field));
    std::strncpy(field, text, sizeof(field));
}

// USB descriptors store 16-bit values low byte first: bytes 0x34, 0x12 give 0x34 | (0x12 << 8) =
// 0x1234. The caller must make sure that at + 1 still lies inside the buffer.
std::uint16_t Word(const BYTE* d, int at)
{
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
}  // namespace

// Lowercases the caller's string in place, then looks the protocol up in the settings under the
// product id found for that link. When no product id is found, m_tciProtocol keeps its earlier
// value.
void CQTKSession::SetTCIProtocol(CString& link)
{
    link.MakeLower();
    CString pid;
    if (SessionGetPIDFromSymbolicName(link, pid) != 0) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKSession::SetTCIProtocol - Unable to get pid from (%s)", platform::LogText(link).GetString());
    } else {
        const int none = TCI_PROTOCOL_NONE;
        int value = none;
        CQTKSettings::GetIntWithDefault("TCMD_PROTOCOL", pid, &none, value);
        // A setting outside 0 to 9 leaves the earlier protocol in place: 9 is stored, 10 changes
        // nothing.
        if (value >= 0 && value <= 9) m_tciProtocol = value;
    }
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSession::SetTCIProtocol - tdb = %d ", m_tciProtocol);
}

QTKResultCode CQTKSession::SendFlashCommand()
{
    QTKHandle handle = FindInterfaceHandle("Corvalin Test Command");
    // The lookup by type is the fallback for a session in which no record carries that exact
    // description. Both lookups answer QTK_INVALID_HANDLE when nothing matches.
    if (handle == QTK_INVALID_HANDLE) handle = GetHandleByType(QTK_INTF_QC);
    if (handle == QTK_INVALID_HANDLE) return QTK_ERR_FAILED;
    CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
    if (!sup) return QTK_ERR_DEVICE_NOT_FOUND;
    BYTE response[256] = {};
    int responseLength = 0;
    // The reply bytes are dropped when this returns; the caller gets the result code alone.
    return sup->SendCommand(GetDeviceId(), handle, "FLASH", nullptr, 0, response, &responseLength, TCI_TABLE_TIMEOUT,
                            0);
}

// Acts on the protocol already stored in m_tciProtocol, so SetTCIProtocol has to come first for a
// configured value to count. A failed creation is logged and not reported to the caller.
void CQTKSession::CheckAndSetTCIAutoInitStatus()
{
    CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
    CQTKTCILauncher* launcher = sup ? sup->GetTCILauncher() : nullptr;
    if (!launcher || m_tciProtocol == TCI_PROTOCOL_NONE) return;
    if (launcher->CreateTCIInterface(this) != 0)
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKSession::CheckAndSetTCIAutoInitStatus - Failed to CreateTCIInterface.");
}

int CQTKSession::GetUSBDeviceDescriptor(QTKUSBDeviceDescriptor& out)
{
    CQTKInterfaceInfoArray all;
    if (int r = GetAllInterface(all); r != 0) return r;
    // Index 0 exists here because GetAllInterface answers an error for an empty list. Any one link
    // will do, since the descriptor belongs to the device and not to an interface.
    CString link = all[0].m_symbolicLink;
    if (link.IsEmpty()) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKSession::GetUSBDeviceDescriptor - No Interface available");
        return QTK_ERR_INTERFACE_NOT_FOUND;
    }
    BYTE d[18] = {};
    // The caller's structure stays untouched until this read has succeeded.
    if (QTKResultCode r = SessionGetDeviceDescriptor(link, d); r != 0) return r;
    out.bcdUSB = Word(d, 2);
    out.bDeviceClass = d[4];
    out.bDeviceSubClass = d[5];
    out.bDeviceProtocol = d[6];
    out.bMaxPacketSize0 = d[7];
    out.idVendor = Word(d, 8);
    out.idProduct = Word(d, 10);
    out.bcdDevice = Word(d, 12);
    out.bNumConfigurations = d[17];
    char(*fields[])[QTK_USB_STRING_CHARS] = {&out.manufacturer, &out.product, &out.serialNumber};
    for (int i = 0; i < 3; ++i) {
        // Cleared first, so a string with index 0 or a failed string read leaves an empty field
        // and the call still succeeds.
        CopyString(*fields[i], "");
        CString text;
        if (BYTE index = d[kExplicitStringIndex[i]]; index != 0 && SessionGetStringDescriptor(link, index, text) == 0)
            CopyString(*fields[i], text);
    }
    return 0;
}

int CQTKSession::GetComPortName(CString& name, CString interfaceName)
{
    CQTKInterfaceInfo info;
    if (int r = GetInterfaceByType(QTKInterfaceNameToType(interfaceName), info); r != 0) return r;
    if (info.m_symbolicLink.IsEmpty()) return QTK_ERR_NO_INTERFACE;
    std::vector<BYTE> data;
    DWORD type = 0;
    QTKResultCode r = SessionGetCustomInterfaceProperty(info.m_symbolicLink, "PortName", data, type, GetDeviceId());
    data.push_back(0);  // the log line and the name read it as text
    const char* text = reinterpret_cast<const char*>(data.data());
    // The caller's name is assigned on this path alone; after a failure it still holds what it
    // held before.
    if (r == 0 && type == REG_SZ && text[0] != '\0') {
        name = text;
        return 0;
    }
    QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
           "CQTKSession::GetComPortName - Could not get Port Name for interface (%s). Buffer(%s) Length(%d) "
           "DataType(%d), QTK Error(%d)",
           interfaceName.GetString(), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size() - 1),
           static_cast<int>(type), r);
    // A read that yields no string is a failure too: the caller must not take an empty name for a port.
    return r != 0 ? r : QTK_ERR_FAILED;
}
