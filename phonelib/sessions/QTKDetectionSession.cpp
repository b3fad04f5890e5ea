// The detection session: interface records of one USB position and the detection records built from them.
#include "phonelib/sessions/QTKDetectionSession.h"

#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKDetectionPass.h"
#include "phonelib/sessions/QTKSessionFactories.h"
#include "platform/log/LogText.h"

#include <memory>

namespace {

constexpr std::uint32_t kDetectionTimeoutMs = 30000;

struct ClassType {
    const GUID* interfaceClass;
    QTKInterfaceType type;
};

// The generic arrival handler's mapping.
const ClassType kTypes[] = {
    {&qtk::GUID_DEVINTERFACE_DISK, QTK_INTF_MSD},
    {&qtk::GUID_DEVINTERFACE_IMAGE, QTK_INTF_PTP},
    {&qtk::GUID_GENERIC_PHONE_INTERFACE, QTK_INTF_MTP},
    {&qtk::GUID_DEVINTERFACE_HID, QTK_INTF_HID},
};

const GUID* const kCategoryZero[] = {
    &qtk::GUID_DEVINTERFACE_MODEM,   &qtk::GUID_PHONE_MODEM_1,        &qtk::GUID_PHONE_MODEM_2,
    &qtk::GUID_PHONE_MODEM_3,        &qtk::GUID_PHONE_MODEM_4,        &qtk::GUID_ADB_INTERFACE,
    &qtk::GUID_DEVINTERFACE_COMPORT, &qtk::GUID_R9V_DEVICE_INTERFACE,
};

QTKInterfaceType TypeOfClass(const GUID& cls)
{
    for (const ClassType& row : kTypes)
        if (IsEqualGUID(cls, *row.interfaceClass)) return row.type;
    return QTK_INTF_UNDEFINED;
}

}  // namespace

QTKInterfaceType CQTKDetectionSession::RemoveInterfaceByName(CString link, QTKInterfaceType& type)
{
    CQTKSingleLock lock(m_interfaceLock);
    type = QTK_INTF_UNDEFINED;
    Lock();
    for (int i = 0; i < m_interfaces.GetSize(); ++i) {
        if (m_interfaces[i].m_symbolicLink.CompareNoCase(link) != 0) continue;
        m_interfaces.RemoveAt(i);
        type = kRemovedType;
        break;
    }
    Unlock();
    return type;
}

QTKInterfaceType CQTKDetectionSession::AddInterface(const CQTKDeviceNotification& notification)
{
    CQTKSingleLock lock(m_interfaceLock);
    CString link = notification.m_name;
    link.MakeLower();
    if (HasInterface(link)) {
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKDetectionSession::AddInterface - Interface (%s) already exists",
               platform::LogText(link).GetString());
        return QTK_INTF_UNDEFINED;
    }
    const QTKInterfaceType type = TypeOfClass(notification.m_interfaceClass);
    CQTKInterfaceInfo info(link, CString(), QTK_INVALID_HANDLE, type);
    BYTE descriptor[CQTKUSBUtilities::kInterfaceDescriptorSize] = {};
    if (CQTKUSBUtilities::GetInterfaceDescriptor(link, descriptor) == QTK_OK) info.SetDescriptorBytes(descriptor);
    m_interfaces.Add(info);
    return type;
}

CString CQTKDetectionSession::GetProductDescriptor(const CQTKDeviceNotification& notification)
{
    const QTKDeviceId id = GetDeviceId();
    CString product;
    bool read = false;
    // The factory's session only tells whether the class is one the library serves.
    if (std::unique_ptr<CQTKSession> probe{qtk::arrival::CreateSessionByInterfaceClass(notification)}) {
        read = CQTKUSBUtilities::GetStringDescriptor(notification.m_name, CQTKUSBUtilities::STRING_PRODUCT, product) ==
               QTK_OK;
        if (read)
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKDetectionSession::GetProductDescriptor - ProductString = (%s)",
                   platform::LogText(product).GetString());
        else
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKDetectionSession::GetProductDescriptor - Failed");
    }
    if (!read) {
        read = CQTKUSBUtilities::GetStringDescriptor(notification.m_name, CQTKUSBUtilities::STRING_PRODUCT, product) ==
               QTK_OK;
        if (!read) QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKDetectionSession::GetProductDescriptor - Failed");
    }
    if (!read) product.Empty();
    return product;
}

int CQTKDetectionSession::GetInterfaceCategory(const CQTKDeviceNotification& notification)
{
    for (const GUID* cls : kCategoryZero)
        if (IsEqualGUID(notification.m_interfaceClass, *cls)) return 0;
    if (IsEqualGUID(notification.m_interfaceClass, qtk::GUID_NDIS_LAN_CLASS)) return 1;
    return -1;
}

int CQTKDetectionSession::ProcessNotification(const CQTKDeviceNotification* notification)
{
    if (!notification) return 0;
    const CString name = notification->m_name;
    CString product;
    QTKNotifyStruct record{};
    record.symbolicName = name.GetString();
    record.reserved1 = 0;
    record.interfaceClass = notification->m_interfaceClass;
    record.event = notification->m_event == QTK_EVENT_ARRIVAL ? 0 : 1;
    record.reserved2 = static_cast<std::uint32_t>(GetInterfaceCategory(*notification));
    record.deviceId = GetDeviceId();
    record.wait = 0;
    record.timeoutMs = kDetectionTimeoutMs;
    record.deviceType = notification->m_deviceType;
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|dNotification| - %x, %s",
           static_cast<unsigned>(notification->m_event), platform::LogText(name).GetString());
    if (notification->m_event == QTK_EVENT_ARRIVAL) {
        product = GetProductDescriptor(*notification);
        if (!product.IsEmpty()) record.reserved1 = reinterpret_cast<std::uintptr_t>(product.GetString());
    }
    return qtk::detection::RunPass(record, name, product);
}
