// The selective-suspend session: its interface records, each holding its interface open.
#include "phonelib/sessions/QTKUSBSSSession.h"

#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

CQTKUSBSSSession::~CQTKUSBSSSession()
{
    // Called here because the base destructor can no longer reach this class's override.
    CloseAllInterfaces();
}

int CQTKUSBSSSession::Initialize(const QTKDeviceSessionInfo& info)
{
    CQTKSession::Initialize(info);
    CQTKSingleLock lock(m_interfaceLock);
    // Without a matching record nothing changes, and the result is still 0.
    for (CQTKInterfaceInfo& record : m_interfaces)
        if (record.m_symbolicLink.CompareNoCase(info.symbolicName) == 0) record.m_description = info.interfaceName;
    return 0;
}

QTKInterfaceType CQTKUSBSSSession::AddInterface(const CString& link, const CString& description)
{
    CQTKSingleLock lock(m_interfaceLock);
    for (CQTKInterfaceInfo& record : m_interfaces) {
        if (record.m_symbolicLink.CompareNoCase(link) != 0) continue;
        record.m_description = description;
        return record.m_interfaceType;
    }
    UniqueDeviceHandle h(Api().CreateFileA(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return QTK_INTF_UNDEFINED;
    BYTE descriptor[CQTKUSBUtilities::kInterfaceDescriptorSize] = {};
    // The descriptor is read through the link, not through h. On failure h closes on return and no
    // record is added.
    if (CQTKUSBUtilities::GetInterfaceDescriptor(link, descriptor) != QTK_OK) return QTK_INTF_UNDEFINED;
    // Releasing h hands the open handle to the record; closing the record's handle is now up to
    // the close methods below.
    CQTKInterfaceInfo record(link, description, reinterpret_cast<QTKHandle>(h.release()), QTK_INTF_SELECTIVE_SUSPEND);
    record.SetDescriptorBytes(descriptor);
    m_interfaces.Add(record);
    return QTK_INTF_SELECTIVE_SUSPEND;
}

int CQTKUSBSSSession::CloseInterface(CString description)
{
    CQTKSingleLock lock(m_interfaceLock);
    // Interface lock first, then the session's Lock, the same order as in
    // CQTKUSBSession::CloseInterface. Reversing it in one place could deadlock two threads.
    Lock();
    int result = qtk::sessions::CloseRecordByDescription(m_interfaces, description);
    Unlock();
    return result;
}

bool CQTKUSBSSSession::RemoveAllInterfaces()
{
    CloseAllInterfaces();
    return true;
}

void CQTKUSBSSSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    // The handles are closed before the list is emptied, as the records hold their values. A
    // second call finds an empty list, so the destructor may follow RemoveAllInterfaces.
    for (const CQTKInterfaceInfo& record : m_interfaces) qtk::sessions::CloseDeviceHandle(record.m_handle);
    m_interfaces.RemoveAll();
}
