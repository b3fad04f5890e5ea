// Registration of the library's window messages.
#include "phonelib/api/QTKMessages.h"

const QTKMessageName QTKMessageNames[15] = {
    {&QTKMessageIds::displayStatus, "WM_QTK_DISPLAY_STATUS"},
    {&QTKMessageIds::displayError, "WM_QTK_DISPLAY_ERROR"},
    {&QTKMessageIds::displayProgress, "WM_QTK_DISPLAY_PROGRESS"},
    {&QTKMessageIds::displayCoreError, "WM_QTK_DISPLAY_CORE_ERROR"},
    {&QTKMessageIds::deviceArrival, "WM_QTK_DEVICE_ARRIVAL"},
    {&QTKMessageIds::mdmDeviceArrival, "WM_QTK_MDMDEVICE_ARRIVAL"},
    {&QTKMessageIds::deviceRemoval, "WM_QTK_DEVICE_REMOVAL"},
    {&QTKMessageIds::serDeviceArrival, "WM_QTK_SER_DEVICE_ARRIVAL"},
    {&QTKMessageIds::serDeviceRemoval, "WM_QTK_SER_DEVICE_REMOVAL"},
    {&QTKMessageIds::logCoreMessage, "WM_QTK_LOG_CORE_MESSAGE"},
    {&QTKMessageIds::badDevice, "WM_QTK_BAD_DEVICE"},
    {&QTKMessageIds::blanDeviceEnumeration, "WM_QTK_BLAN_DEVICE_ENUMERATION"},
    {&QTKMessageIds::deviceIgnored, "WM_QTK_DEVICE_IGNORED"},
    {&QTKMessageIds::devicePreconnect, "WM_QTK_DEVICE_PRECONNECT"},
    {&QTKMessageIds::devicePredisconnect, "WM_QTK_DEVICE_PREDISCONNECT"},
};

const QTKMessageIds& QTKMessages()
{
    static const QTKMessageIds ids = [] {
        QTKMessageIds m{};
        for (const QTKMessageName& n : QTKMessageNames) m.*(n.member) = RegisterWindowMessageA(n.name);
        // Spelled as the peers register them.
        m.foundNewHardwareCreated = RegisterWindowMessageA("WM_FOUND NEW HARWARE WINDOW_CREATED");
        m.foundNewHardwareDestroyed = RegisterWindowMessageA("WM_FOUND NEW HARWARE WINDOW_DESTROYED");
        m.refreshDeviceList = RegisterWindowMessageA("WM_REFRESH_DEVICE_LIST");
        return m;
    }();
    return ids;
}

namespace {
// Registers at program start-up, before main.
[[maybe_unused]] const QTKMessageIds& g_registeredAtStartup = QTKMessages();
}  // namespace
