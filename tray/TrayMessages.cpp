// Registered messages of the tray program.
#include "tray/TrayMessages.h"

namespace {
const TrayMessageIds g_ids = {
    RegisterWindowMessageA("WM_FINISH_CHECK_FOR_UPDATES"),
    RegisterWindowMessageA("WM_AP_TRAYICON_BUTTONDBLCLK"),
    RegisterWindowMessageA("WM_FINISH_CHECK_DEVICE"),
    RegisterWindowMessageA("TaskbarCreated"),
};
}  // namespace

const TrayMessageIds& TrayMessages()
{
    return g_ids;
}
