// The ADB session: the interface's handle and bulk pipes, and bulk reads and writes through the ADB driver.
#include "phonelib/sessions/QTKADBSession.h"

#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

namespace {

UniqueDeviceHandle OpenPlain(const CString& path)
{
    return UniqueDeviceHandle(Api().CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
}

void CloseHandleOf(HANDLE& h)
{
    if (h != INVALID_HANDLE_VALUE) Api().CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

class PipeUse {
public:
    PipeUse(SRWLOCK& lock, bool exclusive) : m_lock(lock), m_exclusive(exclusive)
    {
        if (m_exclusive)
            AcquireSRWLockExclusive(&m_lock);
        else
            AcquireSRWLockShared(&m_lock);
        qtk::locks::NoteTaken();
    }
    ~PipeUse()
    {
        if (m_exclusive)
            ReleaseSRWLockExclusive(&m_lock);
        else
            ReleaseSRWLockShared(&m_lock);
        qtk::locks::NoteLeft();
    }
    PipeUse(const PipeUse&) = delete;
    PipeUse& operator=(const PipeUse&) = delete;

private:
    SRWLOCK& m_lock;
    bool m_exclusive;
};

}  // namespace

CQTKADBSession::~CQTKADBSession()
{
    RemoveAllInterfaces();
}

void CQTKADBSession::CloseBulkPipes()
{
    PipeUse exclusive(m_pipeLock, true);
    CloseHandleOf(m_bulkRead);
    CloseHandleOf(m_bulkWrite);
}

QTKInterfaceType CQTKADBSession::AddInterface(const CString& link, const CString& description)
{
    CQTKSingleLock lock(m_interfaceLock);
    for (const CQTKInterfaceInfo& info : m_interfaces)
        if (info.m_symbolicLink.CompareNoCase(link) == 0) return info.m_interfaceType;
    BYTE descriptor[CQTKUSBUtilities::kInterfaceDescriptorSize] = {};
    if (CQTKUSBUtilities::GetInterfaceDescriptor(link, descriptor) != QTK_OK) return QTK_INTF_UNDEFINED;
    UniqueDeviceHandle own = OpenPlain(link);
    UniqueDeviceHandle write = OpenPlain(link + "\\BulkWrite");
    UniqueDeviceHandle read = OpenPlain(link + "\\BulkRead");
    if (!own || !write || !read) return QTK_INTF_UNDEFINED;
    CQTKInterfaceInfo info(link, description, reinterpret_cast<QTKHandle>(own.release()), QTK_INTF_ADB);
    info.SetDescriptorBytes(descriptor);
    // One pair per session: a second ADB interface replaces the pipes, which must not stay open.
    CloseBulkPipes();
    PipeUse exclusive(m_pipeLock, true);
    m_bulkWrite = write.release();
    m_bulkRead = read.release();
    m_interfaces.Add(info);
    return QTK_INTF_ADB;
}

bool CQTKADBSession::RemoveAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    CloseAllInterfaces();
    m_interfaces.RemoveAll();
    return true;
}

void CQTKADBSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    for (CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_handle == QTK_INVALID_HANDLE) continue;
        qtk::sessions::CloseDeviceHandle(info.m_handle);
        info.m_handle = QTK_INVALID_HANDLE;
        CloseBulkPipes();
    }
}

QTKResultCode CQTKADBSession::ReadData(QTKHandle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs, int)
{
    if (channel != kDataChannel || !buffer) return QTK_ERR_READ_FAILED;
    AdbTransferRecord record{timeoutMs, 0, nullptr};
    DWORD returned = 0;
    PipeUse shared(m_pipeLock, false);
    if (m_bulkRead == INVALID_HANDLE_VALUE) return QTK_ERR_READ_FAILED;
    if (!Api().DeviceIoControl(m_bulkRead, IOCTL_ADB_BULK_READ, &record, sizeof(record), buffer, length, &returned,
                               nullptr))
        return QTK_ERR_READ_FAILED;
    length = returned;
    return QTK_OK;
}

bool CQTKADBSession::WriteData(QTKHandle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs)
{
    if (channel != kDataChannel || (!buffer && length)) return false;
    AdbTransferRecord record{timeoutMs, length, buffer};
    DWORD written = 0;
    DWORD returned = 0;
    PipeUse shared(m_pipeLock, false);
    if (m_bulkWrite == INVALID_HANDLE_VALUE) return false;
    if (!Api().DeviceIoControl(m_bulkWrite, IOCTL_ADB_BULK_WRITE, &record, sizeof(record), &written, sizeof(written),
                               &returned, nullptr))
        return false;
    length = written;
    return true;
}

QTKInterfaceType CQTKADBSession::RemoveInterfaceByName(CString link, QTKInterfaceType& type)
{
    CQTKSingleLock lock(m_interfaceLock);
    const int before = m_interfaces.GetSize();
    CQTKUSBSession::RemoveInterfaceByName(link, type);
    if (m_interfaces.GetSize() < before) CloseBulkPipes();
    return type;
}

void CQTKADBSession::CloseInterfaceHandle(const CQTKInterfaceInfo&)
{
    CloseAllInterfaces();
}
