// CRoutingTable::DownloadRoutingTable: the version file decides; a new table replaces the old one only
// once it has arrived whole and loads with its CONFIG root.
#include "tray/HttpDownload.h"
#include "tray/RoutingTable.h"
#include "tray/TrayUtil.h"

namespace {

constexpr DWORD kIniTextSize = 261;

CString ReadVersionKey(const CString& file, const char* key)
{
    char buf[kIniTextSize] = {};
    GetPrivateProfileStringA("Routing Table", key, "", buf, kIniTextSize, file);
    return buf;
}

// One rename, so a reader sees the old table or the new one, never a part or none. A reader that has the
// table open for a moment makes the rename fail: it is tried again for a short while.
bool ReplaceFileWithRetry(const std::wstring& from, const std::wstring& to)
{
    constexpr int kTries = 40;
    constexpr DWORD kPauseMs = 25;
    for (int i = 0; i < kTries; ++i) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION)
            return false;
        Sleep(kPauseMs);
    }
    return false;
}

}  // namespace

void CRoutingTable::SetNeedDownload(DWORD value, DWORD* needDownload)
{
    if (needDownload) *needDownload = value;
    CConfigXmlHelper(m_pLog, m_env).SetOption(GeneralOption::NeedDownloadRoutingTable, value);
}

BOOL CRoutingTable::ReplaceTableFrom(const CString& url, HANDLE stop)
{
    // The table carries the address of its own version file: a broken copy could never be repaired.
    CString table = GetPath();
    CString download = table + ".download";
    tray::DownloadOptions options;
    options.timeoutMs = m_env.downloadTimeoutMs;
    options.cancelEvent = stop;
    if (tray::DownloadUrlToFile(url, download, options) != tray::DownloadError::None) return FALSE;
    bool valid;
    {
        CConfigXmlHelper check(m_pLog, m_env);
        valid = check.InitializeXMLDocument(download) && check.SelectNodes("/CONFIG") == 1;
    }
    std::wstring from = AnsiToWide(download);
    if (valid && ReplaceFileWithRetry(from, AnsiToWide(table))) return TRUE;
    DeleteFileW(from.c_str());
    return FALSE;
}

int CRoutingTable::DownloadRoutingTable(DWORD* needDownload, HANDLE stop)
{
    if (!IsLoaded()) {
        LogAlways(m_pLog, LOG_DL_ROUTING_TABLE, "InitializeXMLDocument() return false!");
        return 0;
    }
    CString versionUrl = ReadSettings().routingVersionUrl;
    Log(m_pLog, LOG_DL_ROUTING_TABLE, "url of routing table version file is: %s", versionUrl.GetString());
    CString current = ReadText("/CONFIG/SETTING/ROUTING_TABLE_VERSION");
    Log(m_pLog, LOG_DL_ROUTING_TABLE, "current routing table version is: %s", current.GetString());

    CString versionFile = m_env.FilePath("RtVersion.ini");
    tray::DownloadOptions options;
    options.timeoutMs = m_env.downloadTimeoutMs;
    options.maxBytes = 64 * 1024;
    options.cancelEvent = stop;
    if (tray::DownloadUrlToFile(versionUrl, versionFile, options) != tray::DownloadError::None) {
        LogAlways(m_pLog, LOG_DL_ROUTING_TABLE, "Download version file failed!");
        return 0;
    }
    CString newest = ReadVersionKey(versionFile, "Version");
    CString tableUrl = ReadVersionKey(versionFile, "DownloadUrl");
    DeleteFileW(AnsiToWide(versionFile).c_str());
    // An empty or cut version file names no version: that is a failed check, not version 0.
    CString digits = newest;
    digits.TrimLeft(" \t");
    if (digits.IsEmpty() || digits[0] < '0' || digits[0] > '9') {
        LogAlways(m_pLog, LOG_DL_ROUTING_TABLE, "Download version file failed!");
        return 0;
    }

    if (LeadingDecimal(current) >= LeadingDecimal(newest)) {
        SetNeedDownload(0, needDownload);
        return 1;
    }
    if (tableUrl.IsEmpty()) {
        tableUrl = ReadText("/CONFIG/SETTING/ROUTING_TABLE_URL");
        Log(m_pLog, LOG_DL_ROUTING_TABLE, "using default url of routing table: %s", tableUrl.GetString());
    }
    if (!ReplaceTableFrom(tableUrl, stop)) {
        LogAlways(m_pLog, LOG_DL_ROUTING_TABLE, "Download routing table failed!");
        SetNeedDownload(1, needDownload);
        return 0;
    }
    SetNeedDownload(0, needDownload);
    return 1;
}
