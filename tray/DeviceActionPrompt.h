// The Windows prompt that offers actions for a newly connected phone's media-transfer interface: how it
// is recognised and how it is answered on Windows 2000 and XP.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/TrayEnvironment.h"

#include <windows.h>

// Whether a window title is the prompt's (English or Chinese), compared without regard to case; the
// prompt of Windows Vista and later has other titles than that of earlier versions.
bool IsDeviceActionPromptTitle(const char* title, bool vistaOrLater);

// The handler-choice value naming the device of a media-transfer interface link.
CString DeviceActionHandlerValueName(const CString& mtpLink);

// Windows 2000 and XP: selects the prompt's third action (the one that does nothing) in its list view
// (a control of another process), presses Cancel, and stores "take no action" for the device under the
// handler-choice key unless a choice is stored already.
void DismissDeviceActionDialog(HWND prompt, const CString& mtpLink, CAppLog* log,
                               const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());
