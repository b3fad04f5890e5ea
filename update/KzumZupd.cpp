// CKzumServiceDlg: the phone software-update application (found, offered for download, started with
// " /AP") and the .NET Framework 2.0 installation. All on the main dialog's thread; the application is
// waited for on a worker, never on that thread.
#include "update/KzumServiceDlg.h"

#include "tray/ConfigXmlHelper.h"
#include "tray/HttpDownload.h"
#include "tray/HttpDownloadEngine.h"
#include "tray/TrayUtil.h"
#include "update/DownloadFolder.h"
#include "update/ProcessLauncher.h"
#include "update/SignatureCheck.h"

#include "platform/win/OsVersion.h"
#include "platform/win/ProcessList.h"

#include <shellapi.h>

#include <memory>
#include <vector>

namespace {

// Gets the phone software-update application or the .NET Framework installer running at the user's
// request. StartZupdApplication finds the application through the registry and then takes one of
// three ways: it offers the download address, reports that the application is open, or launches it
// and gives the process handle to a waiting worker. InstallDotNet asks first, takes its address
// from the routing table, downloads into a run folder and opens the file only after its signature
// check has passed. Both treat a missing host as a refusal by the user where a question must be
// answered.
constexpr UINT kStringZupdMissing = 24;
constexpr UINT kStringNeedDotNet = 25;
constexpr UINT kStringZupdOpen = 27;
constexpr UINT kStringLaunchZupd = 30;
constexpr UINT kStringBalloonTitle = 13;
constexpr DWORD kInfoIcon = 1;
constexpr int kUrlCapacity = 2084 + 1;  // the longest address WinINet takes, not 261

// The whole text of a node of the routing table; empty when the node is missing or empty.
CString TableText(CConfigXmlHelper& xml, const char* xpath)
{
    // The capacity includes the terminating zero, and the zero-filled buffer is turned into text
    // up to its first zero.
    std::vector<char> text(kUrlCapacity, '\0');
    if (!xml.GetValue(xpath, nullptr, text.data(), kUrlCapacity)) return CString();
    return text.data();
}

BOOL ShellOpen(const CString& file, const CString& parameters)
{
    // The structure below stores bare pointers, so both wide strings must live until the call
    // returns.
    std::wstring wfile = AnsiToWide(file);
    std::wstring wparameters = AnsiToWide(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // SEE_MASK_NOASYNC keeps the call from returning before the launch is complete, which
    // InstallDotNet needs because it releases its hold on the file right afterwards. With
    // SEE_MASK_FLAG_NO_UI an error shows no box and is seen only in the return value.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wfile.c_str();
    info.lpParameters = parameters.IsEmpty() ? nullptr : wparameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info);
}

}  // namespace

BOOL CKzumServiceDlg::GetZupdPath(CString& path)
{
    Log(m_pLog, LOG_KZUM, "Check Zupd START...%s", "SOFTWARE\\Corvalin\\Zupd");
    BOOL found = FALSE;
    HKEY key = nullptr;
    // Opened only to learn whether the key exists; the value is read separately by root and
    // subkey, and owned closes this handle.
    if (RegOpenKeyExA(m_env.zupdKey.root, m_env.zupdKey.subkey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        UniqueHKey owned(key);
        Log(m_pLog, LOG_KZUM, "Zupd Registry existed");
        CString folder;
        if (ReadRegistryString(m_env.zupdKey.root, m_env.zupdKey.subkey, "LogFilePath", folder, MAX_PATH))
            Log(m_pLog, LOG_KZUM, "Zupd installed path is %s...", folder.GetString());
        // "C:\Zupd" becomes "C:\Zupd\", and a folder already ending in a backslash is left alone.
        // The empty test comes first because the index would otherwise be -1.
        if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '\\') folder += "\\";
        CString exe = folder + "zupd.exe";
        if (GetFileAttributesW(AnsiToWide(exe).c_str()) != INVALID_FILE_ATTRIBUTES) {
            Log(m_pLog, LOG_KZUM, "Zupd exe file exist, %s...", exe.GetString());
            // The caller's path is written only when the file exists, so it is unchanged when
            // FALSE is returned.
            path = exe;
            found = TRUE;
        }
    }
    Log(m_pLog, LOG_KZUM, "Check Zupd END...");
    return found;
}

// The installed application by its file, whoever started it: a program of its name elsewhere is any
// program's (another user's too), and would keep the application from ever being started.
BOOL CKzumServiceDlg::IsZupdRunning(const CString& path)
{
    // Either sign is enough: the waiter covers a process launched from here, the search covers one
    // started by other means.
    return (m_zupdWaiter.IsRunning() || platform::ProgramFile(AnsiToWide(path)).FindRunning()) ? TRUE : FALSE;
}

CString CKzumServiceDlg::GetZupdDownloadUrl()
{
    // This address stays in force when the routing table cannot be opened.
    CString url = m_env.tray.builtInZupdDownloadUrl;
    CConfigXmlHelper xml(m_pLog, m_env.tray);
    if (xml.InitializeXMLDocument(m_env.tray.FilePath("RoutingTable.xml"))) {
        CString fromTable = TableText(xml, "/CONFIG/SETTING/ZUPD_DOWNLOAD_URL");
        // An empty or non-web address in the table keeps the built-in one: it is handed to the browser.
        if (tray::detail::IsHttpAddress(fromTable)) url = fromTable;
        Log(m_pLog, LOG_KZUM, "Zupd download Url is: %s", url.GetString());
    }
    return url;
}

BOOL CKzumServiceDlg::IsWindows2000()
{
    // The qualifier is needed: inside the class the bare name would find this method and call
    // itself without end.
    return platform::IsWindows2000() ? TRUE : FALSE;
}

BOOL CKzumServiceDlg::WaitForZupd(UniqueHandle process)
{
    // StartZupdApplication gets here only after IsZupdRunning has found the waiter idle, so
    // joining the previous one needs no wait.
    m_zupdWaiter.Join(0);
    // The handle can only be moved; sharing it keeps the lambda copyable and closes the handle
    // when the last copy is gone.
    auto owned = std::make_shared<UniqueHandle>(std::move(process));
    return m_zupdWaiter.Start([this, owned](HANDLE) {
        DWORD code = 0;
        WaitForProgram(owned->get(), INFINITE, m_stop.get(), code);
        return DWORD(0);
    })
               ? TRUE
               : FALSE;
}

BOOL CKzumServiceDlg::StartZupdApplication()
{
    CString path;
    if (!GetZupdPath(path)) {
        if (!m_host || m_host->ShowMessageBox(m_host->LoadText(kStringZupdMissing), MB_OKCANCEL) != IDOK) {
            Log(m_pLog, LOG_KZUM, "User cancelled installing Zupd");
            return FALSE;
        }
        CString url = GetZupdDownloadUrl();
        CString browser = GetDefaultBrowser();
        // A known browser gets the address as one quoted argument; otherwise the shell is left to
        // choose a handler for the address itself.
        if (!browser.IsEmpty())
            ShellOpen(browser, QuoteArgument(url));
        else
            ShellOpen(url, CString());
        // TRUE here means that the user agreed to the download, not that the application is
        // installed or running.
        return TRUE;
    }
    if (IsZupdRunning(path)) {
        if (m_host) m_host->ShowBalloon(m_host->LoadText(kStringZupdOpen), kStringBalloonTitle, kInfoIcon, 10);
        return TRUE;
    }
    LaunchRequest request;
    request.program = path;
    request.arguments = "/AP";
    CString commandLine;
    // The command line is handed back for the log, which records it for a successful start as well
    // as a failed one.
    UniqueHandle process = StartProgram(request, commandLine);
    if (process) {
        Log(m_pLog, LOG_KZUM, "launch zupd<%s>.", commandLine.GetString());
        WaitForZupd(std::move(process));
        return TRUE;
    }
    LogAlways(m_pLog, LOG_KZUM, "Cannot start Zupd application. <%s>.", commandLine.GetString());
    if (m_host && m_host->ShowMessageBox(m_host->LoadText(kStringLaunchZupd), MB_OK) == IDOK)
        Log(m_pLog, LOG_AUTO_UPDATE, "User click on the <OK>");
    return FALSE;
}

BOOL CKzumServiceDlg::InstallDotNet()
{
    if (!m_host || m_host->ShowMessageBox(m_host->LoadText(kStringNeedDotNet), MB_OKCANCEL) != IDOK) {
        Log(m_pLog, LOG_AUTO_UPDATE, "User cancelled installing .NET framework");
        return FALSE;
    }
    CString url;
    {
        // The block ends the helper's life before the long download begins.
        CConfigXmlHelper xml(m_pLog, m_env.tray);
        if (!xml.InitializeXMLDocument(m_env.tray.FilePath("RoutingTable.xml"))) {
            LogAlways(m_pLog, LOG_KZUM, "InitializeXMLDocument() return FALSE!");
            return FALSE;
        }
        url = TableText(
            xml, IsWindows2000() ? "/CONFIG/SETTING/DOTNET_FRAMEWORK_W2K_URL" : "/CONFIG/SETTING/DOTNET_FRAMEWORK_URL");
    }
    Log(m_pLog, LOG_KZUM, "URL of .NET Framework file is: %s", url.GetString());
    CString folder = CreateRunFolder(m_env);
    Log(m_pLog, LOG_KZUM, "Downloading .NET Framework.");
    CString file = folder + "\\dotnetfx.exe";
    tray::DownloadOptions options = m_env.InstallerDownload(m_stop.get());
    // The folder is tested before the download is tried: with an empty folder, file would be
    // "\dotnetfx.exe", in the root of the current drive.
    if (folder.IsEmpty() || !tray::DownloadUrlToFileEx(url, file, options).ok()) {
        LogAlways(m_pLog, LOG_KZUM, "Download version file failed!");
        return FALSE;
    }
    CVerifiedFile installer;
    CString reason;
    // The check is made on the downloaded file against the configured signers; a refusal ends here
    // with its reason logged, and the file is not run.
    if (!installer.Open(file, m_env.dotNetSigners, reason)) {
        LogAlways(m_pLog, LOG_KZUM, "Refused to run %s: %s", file.GetString(), reason.GetString());
        return FALSE;
    }
    Log(m_pLog, LOG_KZUM, "Installing .NET framework %s", file.GetString());
    // The installer is held open, unchangeable, until the shell has started it.
    return ShellOpen(file, CString());
}
