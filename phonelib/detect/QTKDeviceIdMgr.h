// CQTKDeviceIdMgr: the hub map, the TIDs of USB positions and the device ids of arriving phones.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKRecords.h"
#include "platform/afx/AfxString.h"
#include "phonelib/core/QTKLock.h"

#include <cstdint>
#include <map>
#include <vector>

// What the device-ID manager asks about the sessions that exist. The session manager installs its
// session list here (SetSessionDirectory) once the list exists; without one no session exists.
class IQTKSessionDirectory {
public:
    virtual ~IQTKSessionDirectory() = default;
    // One walk over the sessions: true with the device id of the session whose TID equals tid,
    // compared without regard to case; false when none does, with every session's device id marked in
    // inUse (indexed by the id, which holds QTK_NO_DEVICE_ID entries).
    virtual bool FindDeviceIdByTID(const CString& tid, QTKDeviceId& id, std::vector<bool>& inUse) = 0;
    // Marks every session's device id in inUse, in one walk.
    virtual void MarkDeviceIdsInUse(std::vector<bool>& inUse) = 0;
};

// The modes of QTKDeviceIdMode (QTKApi.h) under the names the device-ID manager uses.
constexpr std::int32_t QTK_DEVICEID_MODE_CONFIGURED = QTK_DEVICEID_CONFIG_FILE;
constexpr std::int32_t QTK_DEVICEID_MODE_CARRIED = QTK_DEVICEID_FROM_NOTIFICATION;
constexpr std::int32_t QTK_DEVICEID_MODE_SESSION = QTK_DEVICEID_BY_TID;

class CQTKDeviceIdMgr {
public:
    static QTKResultCode Initialize(std::int32_t mode);
    static int UnInitialize();
    static CQTKDeviceIdMgr* GetInstance();
    // The directory stays installed across Initialize/UnInitialize; nullptr removes it.
    static void SetSessionDirectory(IQTKSessionDirectory* directory);

    QTKDeviceId AllocUSBDeviceID(const CQTKDeviceNotification& record);
    // The same for an arrival whose TID the caller has just found (the device-change thread finds it
    // once per record); an empty TID is looked up as above.
    QTKDeviceId AllocUSBDeviceID(const CQTKDeviceNotification& record, const CString& knownTid);
    int AddRemoveUSBHub(const CString& hubLink, bool removal);
    int AddHubToTIDMap(const CString& hubLink);
    int GetTIDForDevice(const CString& name, CString& tid);
    int LoadConfiguredDeviceId();
    // The device id of a configuration line's value ("17,Phone A"); false for anything but 0 to 65534.
    static bool ParseConfiguredId(const CString& text, QTKDeviceId& id);
    std::int32_t GetMode() const { return m_mode; }
    // The full path of USBConnectivityConfig.ini: the common program files' maker folder.
    static CString ConfigurationFilePath();

private:
    explicit CQTKDeviceIdMgr(std::int32_t mode) : m_mode(mode) {}

    bool AddPresentHubs();
    static bool IsRootHubParent(const CString& parentId);
    bool GetRootTID(const CString& parentId, CString& tid);
    static bool IsRootPortTID(const CString& tid);
    QTKDeviceId GetFreeIdFrom1000();
    QTKDeviceId SessionDeviceId(const CString& tid);
    QTKDeviceId ConfiguredDeviceId(const CString& tid);
    void DropIdsBehindHub(const CString& hubTid);

    CString m_configPath;
    std::int32_t m_mode = 0;
    CQTKCriticalSection m_hubLock;
    CQTKCriticalSection m_idLock;
    std::map<CString, CString> m_hubMap;     // hub link (lower case) -> TID
    std::map<CString, QTKDeviceId> m_idMap;  // TID -> device id (mode 2)
};
