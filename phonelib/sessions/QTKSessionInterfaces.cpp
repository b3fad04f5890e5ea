// The session's interface list: lookups, removal and the descriptor bytes, each under the interface lock.
#include "phonelib/sessions/QTKSession.h"

#include "platform/device/DeviceApi.h"

namespace {
const char kBootName[] = "Corvalin Boot";
// The length without the terminating zero, 14 - 1 = 13, so that Left() cuts exactly the characters
// to compare.
constexpr int kBootPrefix = sizeof(kBootName) - 1;
}  // namespace

void CQTKSession::CloseRecordHandle(QTKHandle handle)
{
    // Through the seam: interface handles of simulated devices belong to the simulated backend.
    if (handle != QTK_INVALID_HANDLE) platform::device::Api().CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Adds without looking for duplicates. The lookups search from the front, so of two records with
// the same link, handle or type the earlier one is found.
void CQTKSession::AppendInterface(const CQTKInterfaceInfo& info)
{
    CQTKSingleLock lock(m_interfaceLock);
    m_interfaces.Add(info);
}

// The caller must hold m_interfaceLock and keep it while using the index, because a removal shifts
// the records behind it. Links compare without regard to case; -1 means no match.
int CQTKSession::FindByLinkLocked(const CString& link) const
{
    for (int i = 0; i < m_interfaces.GetSize(); ++i)
        if (m_interfaces[i].m_symbolicLink.CompareNoCase(link) == 0) return i;
    return -1;
}

int CQTKSession::FindByHandleLocked(QTKHandle handle) const
{
    for (int i = 0; i < m_interfaces.GetSize(); ++i)
        if (m_interfaces[i].m_handle == handle) return i;
    return -1;
}

int CQTKSession::FindByTypeLocked(QTKInterfaceType type) const
{
    for (int i = 0; i < m_interfaces.GetSize(); ++i)
        if (m_interfaces[i].m_interfaceType == type) return i;
    return -1;
}

// Copies the record so that the caller can go on using it after the lock is released. A negative
// index gives 1 and leaves out as it was.
int CQTKSession::CopyRecordIfFound(int index, CQTKInterfaceInfo& out) const
{
    if (index < 0) return 1;
    out = m_interfaces[index];
    return 0;
}

// Replaces the content of out with a snapshot of the list; later changes to the session do not
// reach it. An empty list counts as an error, which lets callers read element 0 after a 0 result.
int CQTKSession::GetAllInterface(CQTKInterfaceInfoArray& out)
{
    CQTKSingleLock lock(m_interfaceLock);
    out.RemoveAll();
    for (const CQTKInterfaceInfo& info : m_interfaces) out.Add(info);
    return out.IsEmpty() ? QTK_ERR_NO_INTERFACE : 0;
}

int CQTKSession::GetInterfaceByName(CString link, CQTKInterfaceInfo& out)
{
    CQTKSingleLock lock(m_interfaceLock);
    return CopyRecordIfFound(FindByLinkLocked(link), out);
}

int CQTKSession::GetInterfaceByHandle(QTKHandle handle, CQTKInterfaceInfo& out)
{
    CQTKSingleLock lock(m_interfaceLock);
    return CopyRecordIfFound(FindByHandleLocked(handle), out);
}

int CQTKSession::GetInterfaceByType(QTKInterfaceType type, CQTKInterfaceInfo& out)
{
    // Undefined is the value of a record without a known type, so a search for it could return an
    // arbitrary interface.
    if (type == QTK_INTF_UNDEFINED) return 1;
    CQTKSingleLock lock(m_interfaceLock);
    return CopyRecordIfFound(FindByTypeLocked(type), out);
}

// Changes the first record whose description matches, ignoring case, and returns its handle. That
// handle can itself be QTK_INVALID_HANDLE after CloseInterfaceHandle, so this result does not
// prove that no record matched.
QTKHandle CQTKSession::SetInterfaceTypeByDescription(const CString& description, QTKInterfaceType type)
{
    CQTKSingleLock lock(m_interfaceLock);
    for (CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_description.CompareNoCase(description) != 0) continue;
        info.m_interfaceType = type;
        return info.m_handle;
    }
    return QTK_INVALID_HANDLE;
}

int CQTKSession::GetInterfaceCount()
{
    CQTKSingleLock lock(m_interfaceLock);
    return m_interfaces.GetSize();
}

QTKHandle CQTKSession::GetHandleByType(QTKInterfaceType type)
{
    if (type == QTK_INTF_UNDEFINED) return QTK_INVALID_HANDLE;
    CQTKSingleLock lock(m_interfaceLock);
    int i = FindByTypeLocked(type);
    return i < 0 ? QTK_INVALID_HANDLE : m_interfaces[i].m_handle;
}

QTKHandle CQTKSession::FindInterfaceHandle(CString description)
{
    CQTKSingleLock lock(m_interfaceLock);
    // Callers may write underscores for spaces: "Corvalin_Boot_2" becomes "Corvalin Boot 2", its
    // first 13 characters match, and the search runs for "Corvalin Boot". The comparison below is
    // exact and case-sensitive.
    description.Replace('_', ' ');
    if (description.Left(kBootPrefix) == kBootName)
        description = kBootName;  // every boot-interface name asks for the boot interface
    for (const CQTKInterfaceInfo& info : m_interfaces)
        if (info.m_description == description) return info.m_handle;
    return QTK_INVALID_HANDLE;
}

// Gives the removed record's type both as result and through type; QTK_INTF_UNDEFINED means that
// no link matched. The session lock is taken inside the interface lock, and code that needs both
// must keep this order to avoid a deadlock.
QTKInterfaceType CQTKSession::RemoveInterfaceByName(CString link, QTKInterfaceType& type)
{
    CQTKSingleLock lock(m_interfaceLock);
    type = QTK_INTF_UNDEFINED;
    Lock();
    int i = FindByLinkLocked(link);
    if (i >= 0) {
        // Type and handle are read before RemoveAt, after which index i names another record or
        // none.
        type = m_interfaces[i].m_interfaceType;
        CloseRecordHandle(m_interfaces[i].m_handle);
        m_interfaces.RemoveAt(i);
    }
    Unlock();
    return type;
}

bool CQTKSession::HasInterface(CString link)
{
    CQTKSingleLock lock(m_interfaceLock);
    return FindByLinkLocked(link) >= 0;
}

// Tells two failures apart: an unknown handle gives QTK_ERR_INTERFACE_NOT_FOUND, an index the
// record cannot serve gives QTK_ERR_INVALID_PARAMETER.
int CQTKSession::GetInterfaceDescriptorValue(QTKHandle handle, int index, BYTE& out)
{
    // The whole walk under the lock: a removal on the device-change thread may shrink the list.
    CQTKSingleLock lock(m_interfaceLock);
    int i = FindByHandleLocked(handle);
    if (i < 0) return QTK_ERR_INTERFACE_NOT_FOUND;
    return m_interfaces[i].DescriptorByte(index, out) ? 0 : QTK_ERR_INVALID_PARAMETER;
}

void CQTKSession::CloseInterfaceHandle(const CQTKInterfaceInfo& info)
{
    // Without this test the search could match a record whose handle was closed earlier, as such
    // records hold the same value.
    if (info.m_handle == QTK_INVALID_HANDLE) return;
    CQTKSingleLock lock(m_interfaceLock);
    int i = FindByHandleLocked(info.m_handle);
    if (i >= 0) {
        CloseRecordHandle(m_interfaces[i].m_handle);
        // The record stays in the list with its handle marked invalid. A second call with an old
        // copy of the record then finds no match and does not close the handle twice.
        m_interfaces[i].m_handle = QTK_INVALID_HANDLE;
    }
}
