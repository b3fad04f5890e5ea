// The phone's own network (192.168) added to the proxy exception lists of the system's browser settings
// and of Firefox, so that the browser reaches a phone on USB networking directly.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/TrayEnvironment.h"

// 1 when the list in the Internet Settings key was extended; a list that is absent is not created.
BOOL CheckIEProxySettings(CAppLog* log, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());

// 1 when a prefs.js was found and handled. firefoxRunning: Firefox ran when its file was changed (it
// would write its own copy back when it ends).
BOOL CheckFirefoxProxySettings(CAppLog* log, BOOL& firefoxRunning,
                               const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());

// The prefs.js text with the network in its exception list: a well-formed exception line is extended,
// or, with a manual proxy and no such line, one is added before the proxy line. Lines of another shape
// are left as they are. Empty when nothing needs changing.
CString ExtendFirefoxPrefs(const CString& prefs, CAppLog* log);
