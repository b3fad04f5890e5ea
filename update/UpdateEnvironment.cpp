// The update components' settings: shipped defaults, then section "Update" of Halvane.ini.
#include "update/UpdateEnvironment.h"

#include "tray/ConfigXmlHelper.h"

#include <cstdlib>

namespace {

// Builds the settings in layers: member defaults first, then the tray environment, then the values
// found in the ini section. LoadOverrides creates its reader from the tray settings, so those must
// be filled before it runs. The path getters work out a system location at the time of the call
// when their setting is empty.
constexpr const char* kSection = "Update";

// A missing or empty entry leaves the value alone and returns false, so the ini cannot blank a
// default. LoadOverrides keeps this answer for the connection test address.
bool ReadText(CConfigXmlHelper& ini, const char* key, CString& value)
{
    CString text;
    ini.GetProfileString(kSection, key, text);
    if (text.IsEmpty()) return false;
    value = text;
    return true;
}

template <typename T>
void ReadNumber(CConfigXmlHelper& ini, const char* key, T& value)
{
    CString text;
    ini.GetProfileString(kSection, key, text);
    text.Trim();
    // The text must begin with a digit, and parsing stops at the first character that is not one:
    // "1500 ms" gives 1500, while "-1" and "abc" keep the default.
    if (text.IsEmpty() || text.FindOneOf("0123456789") != 0) return;
    value = static_cast<T>(std::strtoull(text, nullptr, 10));
}

}  // namespace

UpdateEnvironment UpdateEnvironment::ForRunningProgram()
{
    UpdateEnvironment env;
    env.tray = TrayEnvironment::ForRunningProgram();
    env.LoadOverrides();
    return env;
}

void UpdateEnvironment::LoadOverrides()
{
    CConfigXmlHelper ini(nullptr, tray);
    ReadNumber(ini, "LocalServicePort", localServicePort);
    ReadNumber(ini, "LocalServiceConnectTries", localServiceConnectTries);
    ReadNumber(ini, "LocalServiceReplyTimeout", localServiceReplyMs);
    connectionTestUrlSet = ReadText(ini, "ConnectionTestUrl", connectionTestUrl);
    ReadText(ini, "AcceptedSigner", acceptedSigners);
    ReadText(ini, "DotNetSigner", dotNetSigners);
    ReadText(ini, "MsiexecPath", msiexecPath);
    ReadNumber(ini, "SoapTimeout", soapTimeoutMs);
    ReadNumber(ini, "DownloadTimeout", downloadTimeoutMs);
    ReadNumber(ini, "DownloadDeadline", downloadDeadlineMs);
    ReadNumber(ini, "ExtractTimeout", extractTimeoutMs);
    ReadNumber(ini, "CheckPause", checkPauseMs);
    ReadNumber(ini, "AssumeNewSoftware", assumeNewSoftware);
    ReadNumber(ini, "KzumFirstCheckDelay", kzumFirstCheckMs);
    ReadNumber(ini, "DotNetRetryDelay", dotNetRetryMs);
    ReadText(ini, "DownloadFolder", downloadBase);
    ReadText(ini, "ZupdDownloadUrl", tray.builtInZupdDownloadUrl);
}

CString UpdateEnvironment::MsiexecPath() const
{
    if (!msiexecPath.IsEmpty()) return msiexecPath;
    char system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryA(system, MAX_PATH);
    // A count of MAX_PATH or more is the size needed, not a path written, so it is handled like a
    // failure.
    return n > 0 && n < MAX_PATH ? CString(system) + "\\msiexec.exe" : CString("msiexec.exe");
}

CString UpdateEnvironment::DownloadBase() const
{
    if (!downloadBase.IsEmpty()) return downloadBase;
    char temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(MAX_PATH + 1, temp);
    CString base = n > 0 && n <= MAX_PATH ? CString(temp) : CString();
    // GetTempPathA ends its path with a backslash, which is trimmed here; if the call fails, the
    // result is empty.
    base.TrimRight("\\");
    return base;
}

tray::DownloadOptions UpdateEnvironment::InstallerDownload(HANDLE cancel) const
{
    tray::DownloadOptions options;
    options.timeoutMs = downloadTimeoutMs;
    options.deadlineMs = downloadDeadlineMs;
    options.maxBytes = maxDownloadBytes;
    options.cancelEvent = cancel;
    options.checkFreeSpace = true;
    return options;
}
