// The BLAN session's service list: the stored port statuses, the phone's own list, the default ports
// of QTK.ini and the status and retry settings of each service.
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"

#include <algorithm>
#include <list>

namespace {

// Builds and serves the list of services that the session may connect to. GetServiceInfo tries
// three sources in turn: the port statuses stored by SetBLANPortStaus, the phone's own answer, and
// the default ports of the settings. Stored statuses and default ports pass through TakeService,
// which decides what enters m_services. That list is guarded by the session lock, while the stored
// statuses are shared by all sessions and have a lock of their own.
const char* const kSection = "BLAN";

struct DefaultPort {
    const char* key;
    QTKInterfaceType type;
};

// The services a phone is assumed to offer when it cannot be asked; the empty row ends every search.
const DefaultPort BLANDefaultPortTable[] = {
    {"TEST_CMD_PORT", QTK_INTF_TEST_COMMAND},
    {"AP_FLASH_PORT", QTK_INTF_AP_FLASH},
    {"FLASH_PORT", QTK_INTF_FLASH},
    {"AP_DATA_LOGGER_PORT", QTK_INTF_AP_DATA_LOGGER},
    {"BP_MCU_DATA_LOGGER_PORT", QTK_INTF_MCU_DATA_LOGGER},
    {"BP_DSP_DATA_LOGGER_PORT", QTK_INTF_DSP_LOGGER},
    {"QC_PORT", QTK_INTF_QC},
    {"GKI_DATA_LOGGER_PORT", QTK_INTF_GKI_DATA_LOGGER},
    {nullptr, QTK_INTF_UNDEFINED},
};

// Null for a type that has no row, so callers must test the result before using it.
const DefaultPort* RowOfType(QTKInterfaceType type)
{
    for (const DefaultPort* row = BLANDefaultPortTable; row->key; ++row)
        if (row->type == type) return row;
    return nullptr;
}

// "FLASH_PORT" gives "FLASH_PORT_STATUS".
CString StatusKeyOf(const DefaultPort& row)
{
    return CString(row.key) + "_STATUS";
}

// The statuses stored for one device. An entry under QTK_NO_DEVICE_ID serves the devices that have
// none of their own.
struct PortStatusEntry {
    QTKDeviceId deviceId;
    QTKBLANPortStatusList statuses;
};

// Both live from the first use to the end of the process.
CQTKMutex& BLANPortStatusLock()
{
    static CQTKMutex* lock = new CQTKMutex();
    return *lock;
}

std::list<PortStatusEntry>& BLANPortStatusList()
{
    static auto* entries = new std::list<PortStatusEntry>();
    return *entries;
}

QTKBLANService ServiceOfType(QTKInterfaceType type, int port)
{
    const char* name = QTKInterfaceTypeToName(type);
    // A type without a name gets an empty one, so that no null pointer reaches the string.
    return QTKBLANService{name ? name : "", type, port};
}

}  // namespace

bool CQTKBlanSocketSession::SetBLANPortStaus(QTKDeviceId deviceId, const QTKBLANPortStatusList& list)
{
    CQTKMutexLock hold(BLANPortStatusLock());
    auto& entries = BLANPortStatusList();
    // The old entry goes first, which keeps at most one per device; a lookup takes the first match
    // and would otherwise still find the old statuses.
    entries.remove_if([&](const PortStatusEntry& e) { return e.deviceId == deviceId; });
    PortStatusEntry entry{deviceId, {}};
    entry.statuses.Copy(list);
    entries.push_back(entry);
    return true;
}

// The result tells the caller whether to go on. Status 1 adds the service, 2 makes it the only one
// and ends the walk, and other values skip it. Statuses 1, 0, 2, 1 therefore leave just the third
// service. The caller holds the session lock and starts from an empty list.
bool CQTKBlanSocketSession::TakeService(const QTKBLANService& service, int status)
{
    if (status == 1) {
        m_services.Add(service);
        return true;
    }
    if (status == 2) {
        m_services.RemoveAll();
        m_services.Add(service);
        return false;
    }
    return true;
}

bool CQTKBlanSocketSession::GetSeriveInfoDynamic()
{
    CQTKMutexLock hold(BLANPortStatusLock());
    const auto& entries = BLANPortStatusList();
    auto pick = [&](QTKDeviceId id) {
        return std::find_if(entries.begin(), entries.end(), [&](const PortStatusEntry& e) { return e.deviceId == id; });
    };
    auto entry = pick(GetDeviceId());
    // The device's own entry wins over the general one; the two are not merged.
    if (entry == entries.end()) entry = pick(QTK_NO_DEVICE_ID);
    if (entry == entries.end()) {
        Log(QTK_LOG_NORMAL, "CQTKBlanSocketSession::GetSeriveInfoDynamic - Found NO settings.");
        return false;
    }
    CQTKMutexLock session(m_sessionLock);
    m_services.RemoveAll();
    for (const QTKBLANPortStatus& item : entry->statuses)
        if (!TakeService(ServiceOfType(item.type, item.port), item.status)) break;
    // True even if every status skipped its service: stored settings that leave nothing still keep
    // GetServiceInfo from asking the phone.
    return true;
}

bool CQTKBlanSocketSession::GetServiceInfo(const CString& phoneIp)
{
    if (GetSeriveInfoDynamic()) return true;
    CQTKMutexLock hold(m_sessionLock);
    // A list left from an earlier query would be offered twice.
    m_services.RemoveAll();
    bool unreachable = false;
    if (!QueryServicePort(phoneIp, unreachable)) {
        // An unreachable phone is a failure and leaves the list empty. The default ports are meant
        // for a phone that can be reached but gave no usable answer.
        if (unreachable) return false;
        Log(QTK_LOG_ERROR,
            "CQTKBlanSocketSession::GetServiceInfo - Cannot get port numbers through SERVICE_PORT. "
            "Using default port numbers.");
        UseDefaultPorts();
    }
    return true;
}

void CQTKBlanSocketSession::UseDefaultPorts()
{
    for (const DefaultPort* row = BLANDefaultPortTable; row->key; ++row) {
        int port = 0;
        // A service whose port is not configured is left out and its status is not looked up.
        if (CQTKSettings::GetInt(kSection, row->key, port) != QTK_OK) continue;
        if (!TakeService(ServiceOfType(row->type, port), GetPortStatus(port, StatusKeyOf(*row)))) break;
    }
}

CString CQTKBlanSocketSession::GetStatusKey(const CString& name)
{
    if (name.IsEmpty()) return CString();
    const DefaultPort* row = RowOfType(QTKInterfaceNameToType(name));
    return row ? StatusKeyOf(*row) : CString();
}

// Looks for a status under the service's key first and under the port number second. With an empty
// key, the table row whose configured port equals port supplies the key.
int CQTKBlanSocketSession::GetPortStatus(int port, CString key)
{
    if (key.IsEmpty()) {
        for (const DefaultPort* row = BLANDefaultPortTable; row->key; ++row) {
            int configured = 0;
            if (CQTKSettings::GetInt(kSection, row->key, configured) == QTK_OK && configured == port) {
                key = StatusKeyOf(*row);
                break;
            }
        }
        Log(QTK_LOG_NORMAL, "|hBLAN| - %d <=> %s", port, key.GetString());
    }
    const bool named = !key.IsEmpty();
    int status = -1;
    bool found = false;
    if (named) {
        found = CQTKSettings::GetInt(kSection, key, status) == QTK_OK;
        if (!found)
            Log(QTK_LOG_ERROR, "|hBLAN| - (%s) undefined in INI", key.GetString());
        else
            Log(QTK_LOG_NORMAL, "|hBLAN| - (%d), %s = %d", port, key.GetString(), status);
    }
    if (!found) {
        // Port 11000 is looked up as "Port-11000", also when a service key was known but had no
        // value.
        const CString portKey = CString::FormatS("Port-%d", port);
        found = CQTKSettings::GetInt(kSection, portKey, status) == QTK_OK;
        if (!found) {
            Log(QTK_LOG_ERROR, "|hBLAN| - Unable to read strkey = (%s) from QTK.INI", portKey.GetString());
            if (named) Log(QTK_LOG_ERROR, "|hBLAN| - INI failure.");
        } else {
            Log(QTK_LOG_ERROR, "|hBLAN| - Success reading strkey = (%s) from QTK.INI, value = (%d)",
                portKey.GetString(), status);
        }
    }
    // Without any setting the status is 0, which TakeService skips, so a default port has to be
    // enabled explicitly.
    return found ? status : 0;
}

// The product's setting is a row of triples: port key, retry count, interval. With the tokens
// FLASH_PORT 5 300 QC_PORT 50 5000, type QTK_INTF_QC matches in the second triple (i = 1) and gets
// 30 and 2000 after the clamps. False means no usable pair, with both outputs 0.
bool CQTKBlanSocketSession::GetIntfRetryPair(const CString& productId, QTKInterfaceType type, int& count, int& interval)
{
    count = 0;
    interval = 0;
    const DefaultPort* row = RowOfType(type);
    if (!row) return false;
    auto number = [](const CString& token, int& out) {
        out = CQTKSettings::ToInt(token);
        // A 0 from ToInt may also mean text that is no number, so it counts only when the token is
        // exactly "0".
        return out != 0 || token == "0";
    };
    for (int i = 0;; ++i) {
        CString key, countText, intervalText;
        // Running out of tokens is what ends the loop when no triple names the service.
        if (CQTKSettings::GetToken(kSection, productId, 3 * i, key) != QTK_OK) return false;
        if (key.CompareNoCase(row->key) != 0) continue;
        CQTKSettings::GetToken(kSection, productId, 3 * i + 1, countText);
        CQTKSettings::GetToken(kSection, productId, 3 * i + 2, intervalText);
        if (!number(countText, count)) {
            count = 0;
            Log(QTK_LOG_ERROR,
                "CQTKBlanSocketSession::GetIntfRetryPair - Failed to retrieve retry count, error format.");
            return false;
        }
        if (!number(intervalText, interval)) {
            count = interval = 0;
            Log(QTK_LOG_ERROR, "CQTKBlanSocketSession::GetIntfRetryPair - Failed to retrieve interval, error format.");
            return false;
        }
        count = std::clamp(count, 0, 30);
        interval = std::clamp(interval, 0, 2000);
        return true;
    }
}

QTKResultCode CQTKBlanSocketSession::GetPortNumber(const CString& name, int& port)
{
    CQTKMutexLock hold(m_sessionLock);
    port = 0;
    if (name.IsEmpty()) return QTK_ERR_INTERFACE_NOT_FOUND;
    CString blanks = name;
    // Callers may write the name with underscores: "QC_Interface" also finds "QC Interface".
    blanks.Replace('_', ' ');
    for (const QTKBLANService& s : m_services) {
        if (s.name == name || s.name == blanks) {
            port = s.port;
            return QTK_OK;
        }
    }
    return QTK_ERR_INTERFACE_NOT_FOUND;
}

// Returns a copy taken under the lock, so callers can walk it while m_services is being rebuilt.
QTKBLANServiceArray CQTKBlanSocketSession::GetServices()
{
    CQTKMutexLock hold(m_sessionLock);
    QTKBLANServiceArray copy;
    copy.Copy(m_services);
    return copy;
}
