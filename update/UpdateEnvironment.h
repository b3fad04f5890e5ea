// What the update components read around them: the tray program's folder and keys, the addresses,
// ports, time bounds, accepted signers and registry places they use. Defaults are the shipped values;
// section "Update" of Halvane.ini (beside the program, so only an administrator changes it) may set
// any of them, which is how tests point the program at their loopback peers.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/HttpDownload.h"
#include "tray/TrayEnvironment.h"

#include <windows.h>

struct UpdateEnvironment {
    TrayEnvironment tray;

    // The local web-service program: TCP on 127.0.0.1.
    unsigned short localServicePort = 12709;
    DWORD localServiceConnectTries = 10;  // 200 ms apart
    DWORD localServiceReplyMs = 60000;    // bound on each wait for the service's bytes

    // The routing-version file on the maker's download server: the connection test's address. Set from
    // Halvane.ini, it also replaces the routing table's version address in the phone-data collection.
    CString connectionTestUrl = "http://download.corvalin.com/halvane/RtVersion.ini";
    bool connectionTestUrlSet = false;

    // Signers whose installers may run: certificate SHA-1 thumbprints (40 hex digits) or subject names,
    // separated by ';'. A subject name counts only with a chain to a trusted root.
    CString acceptedSigners = "Corvalin";
    CString dotNetSigners = "Microsoft Corporation";

    // msiexec by its full path; empty: msiexec.exe of the system folder.
    CString msiexecPath;

    DWORD soapTimeoutMs = 300000;             // the SRP connector's "Timeout" and "ConnectTimeout"
    DWORD downloadTimeoutMs = 30000;          // connect, send and each wait for data of a download
    DWORD downloadDeadlineMs = 3600000;       // a whole installer download
    ULONGLONG maxDownloadBytes = 2ull << 30;  // an installer or archive
    DWORD extractTimeoutMs = 600000;          // the archive extractor
    DWORD checkPauseMs = 120000;              // between two devices asked in one pass
    BOOL assumeNewSoftware = FALSE;           // every due device has new software, without asking
    DWORD kzumFirstCheckMs = 3600000;         // the main dialog's first timer of the registered-device check
    DWORD dotNetRetryMs = 1800000;            // the main dialog's .NET installation retry

    // Registry places read by the update components.
    RegLocation zupdKey{HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Zupd"};
    RegLocation dotNetKey{HKEY_LOCAL_MACHINE, "Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727"};
    RegLocation driverInstallationKey{HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Corvalin Driver Installation"};
    RegLocation driverMsmKey{HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalin\\Corvalin Driver MSM"};

    // Where downloads go: a fresh folder under it per run; empty: the user's temporary folder.
    CString downloadBase;

    static UpdateEnvironment ForRunningProgram();
    // Applies section "Update" of the Halvane.ini of tray.programFolder.
    void LoadOverrides();
    CString MsiexecPath() const;
    // The bounds of an installer or archive download; cancel ends it early.
    tray::DownloadOptions InstallerDownload(HANDLE cancel) const;
    CString DownloadBase() const;
};
