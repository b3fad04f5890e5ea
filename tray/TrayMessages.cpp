// Registered messages of the tray program.
#include "tray/TrayMessages.h"

namespace {
const TrayMessageIds g_ids = {
    RegisterWindowMessageA("WM_AP_TRAYICON_BUTTONDBLCLK"),
    RegisterWindowMessageA("TaskbarCreated"),
};
}  // namespace

const TrayMessageIds& TrayMessages()
{
    return g_ids;
}
