// CQTKDeviceIdMgr: hub placement, TIDs and device-id allocation in the three device-id modes.
#include "phonelib/detect/QTKDeviceIdMgr.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <shlobj.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <vector>

using platform::device::Api;
using qtk::usb::LogCore;

namespace {
// Set by Initialize and taken out by UnInitialize, both under g_instanceLock. GetInstance reads it
// without that lock, so callers must be done with the pointer before UnInitialize deletes the
// object.
std::atomic<CQTKDeviceIdMgr*> g_instance{nullptr};
// Not owned here. Each user copies it to a local first, so the null test and the call see the same
// pointer.
std::atomic<IQTKSessionDirectory*> g_directory{nullptr};
CQTKCriticalSection g_instanceLock;
int g_rootTidCounter = 0;  // changed only under the hub lock; never reset

// The dots give the depth of a position. With a root hub numbered "0", "0.3" is a port on it (one
// dot) and "0.3.1" a port on a hub plugged in there (two dots).
int DotCount(const CString& tid)
{
    int dots = 0;
    for (int i = 0; i < tid.GetLength(); ++i) dots += tid[i] == '.';
    return dots;
}
}  // namespace

// An empty result means the folder could not be found; Initialize then treats the configuration
// file as missing.
CString CQTKDeviceIdMgr::ConfigurationFilePath()
{
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)) || !folder[0])
        return CString();
    return CString(folder) + "\\Common Files\\Corvalin Shared\\ZDMQSDK\\USBConnectivityConfig.ini";
}

// Creates the manager, then fills its hub map and, in the configured mode, its id map. An existing
// instance is kept whatever mode is asked for, so changing the mode takes an UnInitialize first.
// The instance lock is held throughout, so a second caller waits until the maps are filled.
QTKResultCode CQTKDeviceIdMgr::Initialize(std::int32_t mode)
{
    LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::Initialize - Mode = (%#04x)", mode);
    CQTKSingleLock lock(g_instanceLock);
    if (g_instance.load()) return QTK_OK;
    int overloaded = 0;
    // A stored setting wins over the caller's mode; when it cannot be read, the argument stands.
    if (CQTKSettings::GetInt("QTK_INITIALIZATION", "QTK_DEVICEID_OPTION", overloaded) == QTK_OK) {
        mode = overloaded;
        LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::Initialize - Overloaded Mode = (%#04x)", mode);
    }
    auto* mgr = new CQTKDeviceIdMgr(mode);
    g_instance = mgr;
    QTKResultCode result = QTK_OK;
    if (mode == QTK_DEVICEID_MODE_CONFIGURED) {
        mgr->m_configPath = ConfigurationFilePath();
        DWORD attributes =
            mgr->m_configPath.IsEmpty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(mgr->m_configPath);
        // Only the number of characters read matters. A missing or empty "when" entry gives 0, and
        // the file is refused before any hub is placed.
        char when[60] = {};
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            result = QTK_ERR_CONFIG_FILE;
        } else if (GetPrivateProfileStringA("HISTORY", "when", "", when, sizeof(when), mgr->m_configPath) == 0) {
            LogCore(QTK_LOG_ERROR, "CQTKDeviceIdMgr::Initialize - NOT DAT2!");
            result = QTK_ERR_CONFIG_NOT_DATED;
        } else if (!mgr->AddPresentHubs()) {
            result = QTK_ERR_FAILED;
        } else {
            mgr->LoadConfiguredDeviceId();
        }
    } else if (!mgr->AddPresentHubs()) {
        // The other modes use no file, but they still need the hub map, because every id request
        // starts from a TID.
        result = QTK_ERR_FAILED;
    }
    if (result != QTK_OK) LogCore(QTK_LOG_ERROR, "CQTKDeviceIdMgr::Initialize - Failed!");
    return result;
}

// The pointer is exchanged first, so GetInstance already answers null while the maps are being
// emptied. Calling it without an instance does nothing and also returns 1.
int CQTKDeviceIdMgr::UnInitialize()
{
    CQTKSingleLock lock(g_instanceLock);
    CQTKDeviceIdMgr* mgr = g_instance.exchange(nullptr);
    if (mgr) {
        {
            // Both locks are members of the object, so this inner scope must end before the delete
            // below. The order, hub lock and then id lock, is the one AddRemoveUSBHub uses through
            // DropIdsBehindHub; reversing it in one place could deadlock.
            CQTKSingleLock hubs(mgr->m_hubLock);
            CQTKSingleLock ids(mgr->m_idLock);
            mgr->m_hubMap.clear();
            mgr->m_idMap.clear();
        }
        delete mgr;
    }
    return 1;
}

CQTKDeviceIdMgr* CQTKDeviceIdMgr::GetInstance()
{
    return g_instance.load();
}

void CQTKDeviceIdMgr::SetSessionDirectory(IQTKSessionDirectory* directory)
{
    g_directory = directory;
}

// The hubs may be listed in any order, since AddHubToTIDMap places a hub's parents first. One hub
// that cannot be placed, or an empty list, makes the whole step fail.
bool CQTKDeviceIdMgr::AddPresentHubs()
{
    CStringArray hubs;
    qtk::usb::ListPresentInterfaces(CQTKUSBUtilities::kUsbHubClass, nullptr, hubs);
    for (const CString& hub : hubs)
        if (!AddHubToTIDMap(qtk::usb::Lower(hub))) return false;
    return !hubs.IsEmpty();
}

// A root hub hangs from its host controller, whose instance id begins with "PCI\", while a hub
// plugged into another hub has a parent id that begins with "USB\".
bool CQTKDeviceIdMgr::IsRootHubParent(const CString& parentId)
{
    return qtk::usb::Lower(parentId).Find("pci") >= 0;
}

// "0" and "0.3" pass, "0.3.1" does not.
bool CQTKDeviceIdMgr::IsRootPortTID(const CString& tid)
{
    return DotCount(tid) <= 1;
}

// In the configured mode the root TID is looked up by the controller's instance id and holds at
// most 11 characters; false means the file has no entry for it. The caller must hold m_hubLock,
// which guards the plain counter used otherwise.
bool CQTKDeviceIdMgr::GetRootTID(const CString& parentId, CString& tid)
{
    if (m_mode == QTK_DEVICEID_MODE_CONFIGURED) {
        char value[12] = {};
        GetPrivateProfileStringA("ROOT_TID", parentId, "", value, sizeof(value), m_configPath);
        tid = value;
        return !tid.IsEmpty();
    }
    // Numbers follow the order in which root hubs are met: "0", "1" and so on. They run on after a
    // new Initialize, so with two root hubs mapped before, the next one becomes "2".
    tid.Format("%d", g_rootTidCounter++);
    return true;
}

// Climbs the device tree by calling itself until it reaches a root hub, then builds the TIDs on
// the way back. With root hub "0", a hub on its port 4 becomes "0.4" and a hub on port 2 of that
// one "0.4.2". Hubs already in the map keep their TID. Returns 0 when the parent or the port
// cannot be found.
int CQTKDeviceIdMgr::AddHubToTIDMap(const CString& hubLink)
{
    CString id;
    DEVINST node = 0;
    DEVINST parent = 0;
    CString parentId;
    if (CQTKUSBUtilities::GetDeviceInstanceID(hubLink, id) != QTK_OK ||
        CQTKUSBUtilities::GetDevInst(id, node) != QTK_OK || Api().CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
        !qtk::usb::ReadNodeId(parent, parentId))
        return 0;
    CString hub = qtk::usb::Lower(hubLink);
    // The call for the parent below, and AddRemoveUSBHub above, take this lock again on the same
    // thread, so it has to be re-entrant.
    CQTKSingleLock lock(m_hubLock);
    if (IsRootHubParent(parentId)) {
        CString tid;
        // The map is tested first so that a known hub does not use up a root number. A controller
        // without a ROOT_TID entry leaves its hub unmapped but still returns 1, so it does not by
        // itself stop AddPresentHubs.
        if (!m_hubMap.count(hub) && GetRootTID(parentId, tid)) {
            m_hubMap[hub] = tid;
            LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AddHubToTIDMap - %s: %s", platform::LogText(hub).GetString(),
                    tid.GetString());
        }
        return 1;
    }
    CString parentLink = CQTKUSBUtilities::MakeHubSymbolicName(parentId);
    int port = -1;
    if (CQTKUSBUtilities::GetDeviceConnectionIndex(hub, parentLink, port, true) != QTK_OK ||
        !AddHubToTIDMap(parentLink))
        return 0;
    auto parentEntry = m_hubMap.find(parentLink);
    // The parent can be missing although its call returned 1: that is the root hub without a
    // ROOT_TID entry. Nothing below it can get a TID.
    if (parentEntry == m_hubMap.end()) return 0;
    if (!m_hubMap.count(hub)) {
        CString tid = CString::FormatS("%s.%d", parentEntry->second.GetString(), port);
        m_hubMap[hub] = tid;
        LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AddHubToTIDMap - %s: %s", platform::LogText(hub).GetString(),
                tid.GetString());
    }
    return 1;
}

// The TID of a device is its hub's TID plus the port: port 3 of hub "0.4" gives "0.4.3". The hub
// must already be in the map, as none is added here. On failure the result is 0 and tid is empty.
int CQTKDeviceIdMgr::GetTIDForDevice(const CString& name, CString& tid)
{
    tid.Empty();
    CString lower = qtk::usb::Lower(name);
    CQTKSingleLock lock(m_hubLock);
    // A mapped hub has its TID ready. One not yet mapped goes on below and gets the same form from
    // its parent hub and port.
    if (lower.Find(CQTKUSBUtilities::kUsbHubClassText) >= 0) {
        auto own = m_hubMap.find(lower);
        if (own != m_hubMap.end()) {
            tid = own->second;
            return 1;
        }
    }
    CString hubLink;
    int port = -1;
    if (CQTKUSBUtilities::GetParentHubSymbolicName(name, hubLink) != QTK_OK) return 0;
    // The keys of m_hubMap are lower case, so a link in mixed case would not be found.
    hubLink.MakeLower();
    if (CQTKUSBUtilities::GetDeviceConnectionIndex(name, hubLink, port) != QTK_OK) return 0;
    auto hub = m_hubMap.find(hubLink);
    if (hub == m_hubMap.end()) return 0;
    tid.Format("%s.%d", hub->second.GetString(), port);
    return 1;
}

namespace {

// The lowest id from `from` to `to` that inUse does not mark, or QTK_NO_DEVICE_ID.
QTKDeviceId LowestFree(const std::vector<bool>& inUse, unsigned from, unsigned to)
{
    // The table needs an entry for each id up to and including `to`. With 0, 1 and 3 marked and a
    // start of 0, the answer is 2.
    for (unsigned candidate = from; candidate <= to; ++candidate)
        if (!inUse[candidate]) return static_cast<QTKDeviceId>(candidate);
    return QTK_NO_DEVICE_ID;
}

}  // namespace

// A position that already has a session gets that session's id again; another gets the lowest id
// no session holds. Nothing is reserved here: an id counts as taken once the directory reports it.
// Without a directory the answer is 0.
QTKDeviceId CQTKDeviceIdMgr::SessionDeviceId(const CString& tid)
{
    IQTKSessionDirectory* sessions = g_directory.load();
    // One entry for each 16-bit value, 0 to 65535, so whatever id a session holds is a valid
    // index.
    std::vector<bool> inUse(std::size_t{QTK_NO_DEVICE_ID} + 1, false);
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    if (sessions && sessions->FindDeviceIdByTID(tid, id, inUse)) return id;
    return LowestFree(inUse, 0, QTK_MAX_ALLOCATED_DEVICE_ID);
}

// Answers from the id map first. An unlisted position behind a further hub, such as "0.3.1", gets
// the lowest free id, which is stored so that the position keeps it until DropIdsBehindHub removes
// it.
QTKDeviceId CQTKDeviceIdMgr::ConfiguredDeviceId(const CString& tid)
{
    CQTKSingleLock lock(m_idLock);
    auto entry = m_idMap.find(tid);
    if (entry != m_idMap.end()) return entry->second;
    if (IsRootPortTID(tid))  // root-hub ports get configured ids only
        return QTK_NO_DEVICE_ID;
    std::vector<bool> taken(std::size_t{QTK_NO_DEVICE_ID} + 1, false);
    // Ids loaded from the file sit in the same map, so they are avoided even while their phones
    // are not connected.
    for (const auto& [key, value] : m_idMap) taken[value] = true;
    const QTKDeviceId candidate = LowestFree(taken, 0, QTK_MAX_ALLOCATED_DEVICE_ID);
    if (candidate == QTK_NO_DEVICE_ID) return candidate;
    m_idMap[tid] = candidate;
    LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AllocUSBDeviceID - (%s, %d) added", tid.GetString(), candidate);
    return candidate;
}

QTKDeviceId CQTKDeviceIdMgr::AllocUSBDeviceID(const CQTKDeviceNotification& record)
{
    return AllocUSBDeviceID(record, CString());
}

// Each mode needs a TID, even the carried one, whose id comes from the record. Without a TID, or
// with a mode that is none of the three, the answer stays QTK_NO_DEVICE_ID.
QTKDeviceId CQTKDeviceIdMgr::AllocUSBDeviceID(const CQTKDeviceNotification& record, const CString& knownTid)
{
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    CString tid = knownTid;
    if (!tid.IsEmpty() || GetTIDForDevice(record.m_name, tid)) {
        if (m_mode == QTK_DEVICEID_MODE_CARRIED)
            id = record.m_deviceId;
        else if (m_mode == QTK_DEVICEID_MODE_SESSION)
            id = SessionDeviceId(tid);
        else if (m_mode == QTK_DEVICEID_MODE_CONFIGURED)
            id = ConfiguredDeviceId(tid);
    }
    LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AllocUSBDeviceID - DevId = (%d), TID = (%s)", id, tid.GetString());
    return id;
}

// Removing hub "0.1" drops "0.1.2" but keeps "0.1" itself, which has only one dot:
// ConfiguredDeviceId could not give such a root port a new id. Loaded and allocated entries are
// treated alike.
void CQTKDeviceIdMgr::DropIdsBehindHub(const CString& hubTid)
{
    CQTKSingleLock lock(m_idLock);
    CString prefix = hubTid + ".";
    for (auto it = m_idMap.begin(); it != m_idMap.end();) {
        const CString& tid = it->first;
        // Exactly this hub or a position below it: "0.1" must not take "0.10.2" with it.
        bool below = tid == hubTid || tid.Left(prefix.GetLength()) == prefix;
        if (DotCount(tid) >= 2 && below) {
            // tid refers to the key inside the map entry, so it must be logged before the erase.
            LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AddRemoveUSBHub - (%s, %d) removed", tid.GetString(), it->second);
            it = m_idMap.erase(it);
        } else {
            ++it;
        }
    }
}

// An arrival returns what AddHubToTIDMap returns, a removal returns 0 whether or not the hub was
// known. A removal takes only this hub out of m_hubMap; hubs below it need their own call.
int CQTKDeviceIdMgr::AddRemoveUSBHub(const CString& hubLink, bool removal)
{
    CString hub = qtk::usb::Lower(hubLink);
    CQTKSingleLock lock(m_hubLock);
    if (!removal) return AddHubToTIDMap(hub);
    auto entry = m_hubMap.find(hub);
    if (entry == m_hubMap.end()) return 0;
    // Must come before the erase below, which destroys the TID passed here by reference.
    if (m_mode == QTK_DEVICEID_MODE_CONFIGURED) DropIdsBehindHub(entry->second);
    LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::AddRemoveUSBHub - (%s, %s) removed", platform::LogText(hub).GetString(),
            entry->second.GetString());
    m_hubMap.erase(entry);
    return 0;
}

bool CQTKDeviceIdMgr::ParseConfiguredId(const CString& text, QTKDeviceId& id)
{
    // Decimal digits up to the comma; an id that 16 bits cannot hold, or 0xFFFF (no device), would
    // wrap onto another phone's id.
    const char* begin = text;
    char* end = nullptr;
    // strtoul would also take leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit. The cast keeps isdigit from getting a negative value. Empty
    // text fails here too.
    if (!std::isdigit(static_cast<unsigned char>(*begin))) return false;
    unsigned long value = std::strtoul(begin, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    // "17,Phone A" and "17" give 17, while "17a" and "65535" are refused. A number too large for
    // strtoul comes back as its maximum and fails the range test.
    if ((*end != ',' && *end != '\0') || value >= QTK_NO_DEVICE_ID) return false;
    id = static_cast<QTKDeviceId>(value);
    return true;
}

// Takes every section but ROOT_TID and HISTORY as a list of "TID=id,text" lines. An invalid line
// is skipped and the rest still load; when a TID appears twice, the later line wins.
int CQTKDeviceIdMgr::LoadConfiguredDeviceId()
{
    std::vector<CString> sections = CQTKSettings::ReadProfileLines(m_configPath, nullptr);
    CQTKSingleLock lock(m_idLock);
    for (const CString& section : sections) {
        if (section == "ROOT_TID" || section == "HISTORY") continue;
        for (const CString& line : CQTKSettings::ReadProfileLines(m_configPath, section)) {
            int eq = line.Find('=');
            if (eq < 0) continue;
            CString tid = line.Left(eq);
            QTKDeviceId id = QTK_NO_DEVICE_ID;
            if (!ParseConfiguredId(line.Mid(eq + 1), id)) {
                LogCore(QTK_LOG_ERROR, "CQTKDeviceIdMgr::LoadConfiguredDeviceId - (%s) invalid device id (%s)",
                        tid.GetString(), line.Mid(eq + 1).GetString());
                continue;
            }
            m_idMap[tid] = id;
            LogCore(QTK_LOG_NORMAL, "CQTKDeviceIdMgr::LoadConfiguredDeviceId - (%s, %d)", tid.GetString(), id);
        }
    }
    return 1;
}

QTKDeviceId CQTKDeviceIdMgr::GetFreeIdFrom1000()
{
    IQTKSessionDirectory* sessions = g_directory.load();
    std::vector<bool> inUse(std::size_t{QTK_NO_DEVICE_ID} + 1, false);
    if (sessions) sessions->MarkDeviceIdsInUse(inUse);
    return LowestFree(inUse, 1000, QTK_NO_DEVICE_ID - 1);
}
