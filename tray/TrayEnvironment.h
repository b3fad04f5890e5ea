// Where the tray program keeps its files and registry values; tests hand in folders and keys of their own.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

struct RegLocation {
    HKEY root;
    CString subkey;
};

struct TrayEnvironment {
    // Folder of Halvane.ini, HalvaneLog.txt, RoutingTable.xml and RtVersion.ini, without a trailing '\'.
    CString programFolder;
    // The product key: the machine id GUID and the program's Version.
    RegLocation productKey{HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Halvane"};
    // Where the machine id is remembered when a standard user cannot write the product key.
    RegLocation userProductKey{HKEY_CURRENT_USER, "SOFTWARE\\Corvalin\\Halvane"};
    // Installer of the phone software-update application when the routing table does not load; the
    // host is the maker's download server, which the installation may override.
    CString builtInZupdDownloadUrl = "http://download.corvalin.com/halvane/Corvalin_Zupd.exe";
    // Bound on connecting to, sending to and each read from a download server.
    DWORD downloadTimeoutMs = 30000;
    // Per-user Windows settings the program changes: the browser's proxy exception list and the handler
    // chosen for a device's media-transfer interface.
    RegLocation internetSettingsKey{HKEY_CURRENT_USER,
                                    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"};
    RegLocation autoplayHandlersKey{
        HKEY_CURRENT_USER,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\UserChosenExecuteHandlers"};
    // The user's application-data folder (Firefox's profiles are under it); empty: the one Windows names.
    CString appDataFolder;
    // The maker's USB vendor id, four lower-case hexadecimal digits as device names carry them.
    CString makerUsbVendorId = "3c1e";

    // The folder of the running program and the product's own keys.
    static TrayEnvironment ForRunningProgram();
    CString FilePath(const char* name) const { return programFolder + "\\" + name; }
};

// The per-user regional settings that the country and language reads use.
RegLocation InternationalKey();
