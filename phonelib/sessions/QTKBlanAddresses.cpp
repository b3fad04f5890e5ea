// The BLAN session's addresses: the PC side of the adapter, the phone's address from the adapter,
// from the phone's USB strings or from the USB networking driver's registry values.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <cstdio>
#include <vector>

using platform::device::Api;

namespace {

// Works out the addresses at both ends of the link between PC and phone. GetHostAdapterInfo uses
// the device link to pick one of the PC's adapters and copies it into a record. GetDeviceIPAddress
// and GetHostIP read the session's copy of such a record, so they depend on that lookup having
// run. GetIPAddress does not use the record: it reads a USB string of the phone at the index
// SetUSBIndex chose, and for some network types falls back to a registry value of the USB
// networking driver. An address that cannot be found comes back as an empty string.
constexpr ULONG kFirstAdapterBuffer = 640;
constexpr int kAdapterNameSearchStart = 50;
constexpr DWORD kRegistryValueRoom = 256;
const char* const kTcpipInterfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
const char* const kUsbLanKeys[] = {
    "SYSTEM\\CurrentControlSet\\Services\\USBLAN\\Corvalin_NA",
    "SYSTEM\\CurrentControlSet\\Services\\USBLAN\\Corvalin_NA USBLAN",
    "SYSTEM\\CurrentControlSet\\Services\\USBLAN\\Corvalin",
};

// Appends to out without clearing it. The callers pass the list head embedded in the adapter
// record, so at least one entry is added even when the list has no further nodes.
void AddressList(const IP_ADDR_STRING* first, CStringArray& out)
{
    for (const IP_ADDR_STRING* a = first; a; a = a->Next) out.Add(CString(a->IpAddress.String));
}

// Bytes are printed without leading zeros and the text ends in a newline: 00 1A 0B becomes
// "0-1a-b\n". The second bound keeps the loop inside the fixed Address array whatever length the
// adapter reports.
CString MacText(const IP_ADAPTER_INFO& adapter)
{
    CString text;
    for (UINT i = 0; i < adapter.AddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i)
        text += CString::FormatS(i == 0 ? "%x" : "-%x", adapter.Address[i]);
    return text + "\n";
}

void CopyAdapter(const IP_ADAPTER_INFO& a, QTKHostAdapterInfo& out)
{
    out.Reset();
    out.adapterName = a.AdapterName;
    out.description = a.Description;
    out.macAddress = MacText(a);
    out.index = static_cast<std::int32_t>(a.Index);
    out.type = static_cast<std::int32_t>(a.Type);
    out.dhcpEnabled = static_cast<std::int32_t>(a.DhcpEnabled);
    AddressList(&a.IpAddressList, out.ipAddresses);
    AddressList(&a.GatewayList, out.gatewayAddresses);
    out.dhcpServer = a.DhcpServer.IpAddress.String;
    out.haveWins = a.HaveWins ? 1 : 0;
    AddressList(&a.PrimaryWinsServer, out.primaryWins);
    AddressList(&a.SecondaryWinsServer, out.secondaryWins);
    out.leaseObtained = static_cast<std::int32_t>(a.LeaseObtained);
    out.leaseExpires = static_cast<std::int32_t>(a.LeaseExpires);
}

bool DhcpReady(const IP_ADAPTER_INFO& a)
{
    const CString server = a.DhcpServer.IpAddress.String;
    return !a.DhcpEnabled || (!server.IsEmpty() && server != "255.255.255.255" && server != "0.0.0.0");
}

// The four bytes of a dotted IPv4 text.
bool AddressBytes(const CString& text, unsigned (&bytes)[4])
{
    char tail = 0;
    return std::sscanf(text.GetString(), "%3u.%3u.%3u.%3u%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &tail) == 4 &&
           bytes[0] < 256 && bytes[1] < 256 && bytes[2] < 256 && bytes[3] < 256;
}

CString DottedText(const unsigned (&bytes)[4])
{
    return CString::FormatS("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// A value of an open key; false when it cannot be read.
bool ReadValue(HKEY key, const char* name, std::vector<BYTE>& data, DWORD& type, LSTATUS& status)
{
    // The two extra bytes are never offered to the registry call, so they stay zero behind the
    // longest value accepted. On success data holds the value plus these two bytes, which is why
    // callers wanting four bytes test for 4 + 2.
    data.assign(kRegistryValueRoom + 2, 0);
    // A value longer than this makes the query fail, so it is reported as unreadable and not cut
    // short.
    DWORD size = kRegistryValueRoom;
    status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) return false;
    data.resize(size + 2);  // zero-terminated whatever the value held
    return true;
}

}  // namespace

// Cuts the adapter's name out of the device link. The match covers a closing brace, a backslash
// and an opening brace; skipping two characters keeps the opening brace, so a link ending in
// "}\{AB12}" gives "{AB12}", the braced form adapter names have.
CString CQTKBlanSocketSession::AdapterNameOf(const CString& link)
{
    const int at = link.Find("}\\{", kAdapterNameSearchStart);
    return at < 0 ? CString() : link.Mid(at + 2);
}

// Needs m_netType to be set already. The index picks the USB string GetIPAddress reads, and the
// value 4 also tells that method not to fall back to the registry.
void CQTKBlanSocketSession::SetUSBIndex()
{
    if (m_netType == NET_RNDIS) {
        m_usbIndex = 4;
    } else {
        m_usbIndex = 1;
        if (m_netType != NET_CORVALIN_USBNET)
            Log(QTK_LOG_NORMAL,
                "CQTKBlanSocketSession::SetUSBIndex - Unknown device type(%d). Use default QUENMAR_IP_USBINDEX",
                m_netType);
    }
    Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::SetUSBIndex - Use INDEX = (%d) for device type (%d)", m_usbIndex,
        m_netType);
}

// Writes out only on success. QTK_ERR_DHCP_NOT_READY means the adapter exists but has no server
// yet, and it is the one result Initialize waits and retries on; the other errors end its loop.
QTKResultCode CQTKBlanSocketSession::GetHostAdapterInfo(const CString& link, QTKHostAdapterInfo& out)
{
    if (link.IsEmpty()) {
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetHostAdapterInfo - Invalid input parameter(%s)",
            platform::LogText(link).GetString());
        return QTK_ERR_INVALID_PARAMETER;
    }
    const CString adapterName = AdapterNameOf(link);
    // IP_ADAPTER_INFO holds 64-bit pointers: the buffer is kept aligned for them.
    std::vector<ULONGLONG> room(kFirstAdapterBuffer / sizeof(ULONGLONG));
    ULONG size = kFirstAdapterBuffer;
    ULONG result = Api().GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(room.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        // After an overflow size holds the number of bytes needed. The division rounds down, so
        // one element is added: 1000 bytes give 126 elements, or 1008 bytes. The list may still
        // grow before the second call, and a second overflow is reported as a failure.
        room.assign(size / sizeof(ULONGLONG) + 1, 0);
        size = static_cast<ULONG>(room.size() * sizeof(ULONGLONG));
        result = Api().GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(room.data()), &size);
    }
    if (result != ERROR_SUCCESS) {
        Log(QTK_LOG_NORMAL,
            "CQTKBlanSocketSession::GetHostAdapterInfo - GetAdaptersInfo() call failed for interface (%s). Error = "
            "(%d)",
            platform::LogText(link).GetString(), static_cast<int>(result));
        return QTK_ERR_ADAPTER_INFO;
    }
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(room.data()); a; a = a->Next) {
        // An empty adapterName, from a link without the expected part, matches no named adapter,
        // so the search ends in QTK_ERR_DEVICE_NOT_FOUND.
        if (adapterName.CompareNoCase(a->AdapterName) != 0) continue;
        if (DhcpReady(*a)) {
            CopyAdapter(*a, out);
            return QTK_OK;
        }
        Log(QTK_LOG_NORMAL,
            "CQTKBlanSocketSession::GetHostAdapterInfo - DhcPServer address = (%s) indicates that DHCP server is not "
            "reachable or is being reached for interface (%s)",
            a->DhcpServer.IpAddress.String, platform::LogText(link).GetString());
        return QTK_ERR_DHCP_NOT_READY;
    }
    return QTK_ERR_DEVICE_NOT_FOUND;
}

CString CQTKBlanSocketSession::GetDeviceIPAddress()
{
    if (m_netType == NET_RNDIS) {
        // On an RNDIS link with DHCP the phone itself hands out the PC's address, so the DHCP
        // server's address is the phone's.
        if (m_hostAdapter.dhcpEnabled) return m_hostAdapter.dhcpServer;
        CString pid, ip;
        CQTKUSBUtilities::GetPIDFromSymbolicName(m_link, pid);
        // The product id is the key of the setting in the RNDIS section and is looked up in lower
        // case.
        pid.MakeLower();
        if (CQTKSettings::GetToken("RNDIS", pid, 0, ip) == QTK_OK) {
            Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetDeviceIPAddress - Use device IP address = (%s)",
                ip.GetString());
            return ip;
        }
        Log(QTK_LOG_NORMAL,
            "CQTKBlanSocketSession::GetDeviceIPAddress - Fails in retrieving device IP address from QTK.ini. PID = "
            "(%s)",
            pid.GetString());
        return CString();
    }
    if (m_netType == NET_CORVALIN_USBNET) {
        unsigned bytes[4] = {};
        if (!AddressBytes(GetHostIP(0), bytes)) return CString();
        bytes[3] = (bytes[3] + 1) % 256;
        return DottedText(bytes);
    }
    Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetDeviceIPAddress - Unknown device type (%d)", m_netType);
    return CString();
}

bool CQTKBlanSocketSession::NetworkLIPAddress(CString& ip)
{
    UniqueHKey key;
    // The first key that opens is the one used. If it lacks the value, the remaining paths are not
    // tried.
    for (const char* path : kUsbLanKeys)
        if (Api().RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS) break;
    if (!key) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetIPAddress - Cannot find key (%s)", kUsbLanKeys[0]);
        return false;
    }
    std::vector<BYTE> data;
    DWORD type = 0;
    LSTATUS status = 0;
    // Fewer than four bytes are no address.
    if (!ReadValue(key.get(), "NetworkLIP", data, type, status) || data.size() < 4 + 2) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetIPAddress - Cannot get value from %s\\%s key", kUsbLanKeys[0],
            "NetworkLIP");
        return false;
    }
    // The offset may be negative: the last byte wraps within 0..255 either way.
    const unsigned last = static_cast<unsigned>(((data[3] + m_ipOffset) % 256 + 256) % 256);
    const unsigned bytes[4] = {data[0], data[1], data[2], last};
    ip = DottedText(bytes);
    Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetIPAddress - Using IP from registry");
    return true;
}

QTKResultCode CQTKBlanSocketSession::GetIPAddress(const CString& link, CString& ip)
{
    ip.Empty();
    if (CQTKUSBUtilities::GetStringDescriptor(link, CQTKUSBUtilities::STRING_BY_INDEX, ip, m_usbIndex) != QTK_OK) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetIPAddress - IP read from phone failed");
        ip.Empty();
        // With index 4 a failed USB read is final; with the other index the empty text goes on to
        // the registry lookup below.
        if (m_usbIndex == 4) return QTK_ERR_BLAN_IP;
    }
    if (ip.Find("IP") >= 0 || ip.Find("ip") >= 0) ip = ip.GetLength() > 3 ? ip.Mid(3) : CString();
    if (ip.IsEmpty()) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetIPAddress - IP address length 0 error");
        if (!NetworkLIPAddress(ip)) ip.Empty();
    }
    if (ip.IsEmpty()) return QTK_ERR_BLAN_IP;
    m_initialized = 1;
    return QTK_OK;
}

CString CQTKBlanSocketSession::GetHostIPAddressFromRegistry(const CString& adapterName)
{
    const CString path = CString::FormatS("%s%s", kTcpipInterfaces, adapterName.GetString());
    UniqueHKey key;
    LSTATUS status = Api().RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) {
        Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetHostIPAddressFromRegistry - Cannot find key (%s). Error = (%d)",
            path.GetString(), static_cast<int>(status));
        return CString();
    }
    std::vector<BYTE> data;
    DWORD type = 0;
    DWORD dhcp = 0;
    // Puts the little-endian DWORD together from its bytes. If the value is missing or too short,
    // dhcp stays 0 and the fixed address is read below.
    if (ReadValue(key.get(), "EnableDHCP", data, type, status) && data.size() >= 4 + 2)
        dhcp = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    else
        Log(QTK_LOG_WARNING,
            "CQTKBlanSocketSession::GetHostIPAddressFromRegistry - Cannot get value from key (%s\\EnableDHCP). Error = "
            "(%d)",
            path.GetString(), static_cast<int>(status));
    const char* name = dhcp ? "DhcpIPAddress" : "IPAddress";
    if (!ReadValue(key.get(), name, data, type, status)) {
        Log(QTK_LOG_ERROR,
            "CQTKBlanSocketSession::GetHostIPAddressFromRegistry Cannot get value from key (%s\\%s). Error = (%d)",
            path.GetString(), name, static_cast<int>(status));
        return CString();
    }
    // Reading stops at the first zero byte, so a value that lists several addresses yields the
    // first. ReadValue's added zeros guarantee that there is an end.
    return CString(reinterpret_cast<const char*>(data.data()));
}

// An index outside the list gives an empty string, which AddressBytes then refuses.
CString CQTKBlanSocketSession::GetHostIP(int n)
{
    return n >= 0 && n < m_hostAdapter.ipAddresses.GetSize() ? m_hostAdapter.ipAddresses[n] : CString();
}
