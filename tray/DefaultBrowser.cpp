// The default web browser's program, from the per-user http choice (Windows 6 and later) or HKCR.
#include "tray/TrayUtil.h"

#include "platform/win/OsVersion.h"

#include <sddl.h>

// Finds the command that opens http links and cuts it down to a lower-case program path.
// GetDefaultBrowser picks the source by Windows version: from 6 on, the user's SID leads to a
// Progid and that to an open command under HKEY_LOCAL_MACHINE; before, HKEY_CLASSES_ROOT holds the
// command. A lookup that fails yields an empty string.
CString BrowserFromOpenCommand(const CString& command)
{
    CString program = command.Left(259);
    program.MakeLower();
    program.Trim("\"");
    int exe = program.Find(".exe");
    // "C:\B\Web.exe" -- "%1" ends as c:\b\web.exe; the 4 keeps the extension. Without .exe the
    // text stays whole.
    if (exe >= 0) program = program.Left(exe + 4);
    return program;
}

CString GetUserSidString()
{
    char user[257] = {};
    DWORD userSize = sizeof(user);
    if (!GetUserNameA(user, &userSize)) return CString();
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof(sid);
    char domain[256] = {};
    DWORD domainSize = sizeof(domain);
    SID_NAME_USE use{};
    if (!LookupAccountNameA(nullptr, user, sid, &sidSize, domain, &domainSize, &use)) return CString();
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text) || !text) return CString();
    CString result = text;
    // The system allocated this text with LocalAlloc, so it is copied first and then freed here.
    LocalFree(text);
    return result;
}

CString GetDefaultBrowserByUserChoice()
{
    CString sid = GetUserSidString();
    if (sid.IsEmpty()) return CString();
    CString progId;
    CString choice = sid + "\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
    if (!ReadRegistryString(HKEY_USERS, choice, "Progid", progId)) return CString();
    CString command;
    ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + progId + "\\shell\\open\\command", "", command);
    return command;
}

CString GetDefaultBrowser()
{
    CString command;
    if (platform::GetOsVersion().major >= 6)
        command = GetDefaultBrowserByUserChoice();
    else
        ReadRegistryString(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", "", command);
    return command.IsEmpty() ? CString() : BrowserFromOpenCommand(command);
}
