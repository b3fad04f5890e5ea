// The tray program's window messages: registered ones (same id in every module of the session) and
// private ones of its own windows. The update workers' finish messages are registered by update/.
#pragma once

#include <windows.h>

struct TrayMessageIds {
    UINT trayIconButtonDblClk;  // "WM_AP_TRAYICON_BUTTONDBLCLK": 0, 0
    UINT taskbarCreated;        // "TaskbarCreated": the shell (re)started
};

// Registered before main runs (static initialisation) and read-only afterwards.
const TrayMessageIds& TrayMessages();

#define WM_AP_TRAYICON_BUTTONDBLCLK (TrayMessages().trayIconButtonDblClk)

constexpr UINT WM_TRAYICON_NOTIFY = WM_USER + 10;       // the tray icon's callback
constexpr UINT WM_KZUM_SHOW_UPDATE_DLG = WM_USER + 11;  // the update balloon was clicked
constexpr UINT WM_KZUM_REGISTER_DEVICE = WM_USER + 12;  // an Android phone's data are complete
constexpr UINT AP_DEVICE_REMOVAL = 0xA000;              // thread message to the collection thread

// The main dialog's own messages from its worker threads. wParam carries the dialog's cookie in its
// high 32 bits, so a message another process posts is told apart and ignored.
constexpr UINT WM_KVQ_END_REQUEST = WM_APP + 1;  // the pipe server got "DISCONNECT"
constexpr UINT WM_KVQ_TASK_DONE = WM_APP + 2;    // a worker finished: low 32 bits of wParam the task, lParam its result
constexpr UINT WM_KVQ_ARM_DOTNET_TIMER = WM_APP + 3;  // arm the .NET retry timer on the dialog's thread
constexpr UINT WM_KVQ_DIALOG_WORK = WM_APP + 4;       // work of a phone thread waits in the dialog's mailbox
