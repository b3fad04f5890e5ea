// Stand-ins for two device services until their real forms land with the device-services file.
#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKSessionMgr.h"

// The flag is never set before QTKEnableBlankFlashTIROM exists.
bool CQTKSessionMgr::IsBlankFlashTIROMEnabled() { return false; }

// Without the approvals of init mode 1 every device is processed outside that mode, and only hubs in it.
bool CQTKSessionMgr::IsDeviceToBeProcessed(const CQTKDeviceNotification& record)
{
    return QTKGetInitMode() != QTK_INITMODE_APPROVE || IsEqualGUID(record.m_interfaceClass, qtk::GUID_DEVINTERFACE_USB_HUB);
}
