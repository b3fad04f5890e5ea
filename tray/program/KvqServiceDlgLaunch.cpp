// CKvqServiceDlg and the one-time report to the maker's site after the first start.
#include "tray/program/KvqServiceDlg.h"

#include "tray/ConfigXmlHelper.h"
#include "tray/LandingQuery.h"
#include "tray/TrayMessages.h"
#include "tray/TrayUtil.h"
#include "tray/UrlProbe.h"

#include <shellapi.h>
#include <wininet.h>

// Sends one web request that reports the first start and clears the first-start flag once the
// server has answered with status 200. SendInstalledApMessage builds the address on the dialog's
// thread and gives the request to m_firstStartReport, whose result is the HTTP status.
// OnInstalledApMessageSent takes that status. Any other status, or no reply, leaves the flag set.
void CKvqServiceDlg::SendInstalledApMessage()
{
    CAppLog* log = m_pLog.get();
    Log(log, LOG_AUTO_UPDATE, "Sending installed AP msg to server");
    CRoutingTable table(log, m_env);
    if (!table.IsLoaded())
        LogAlways(log, LOG_LANDING_ZONE,
                  "InitializeXMLDocument() return false, it is a exception.As usual,should return true!");
    CString base = table.ReadSettings().defaultUrl;
    Log(log, LOG_LANDING_ZONE, "strHeaderUrl is: %s", base.GetString());
    CString guid = CConfigXmlHelper(log, m_env).GetMachineGuid();
    Log(log, LOG_LANDING_ZONE, "guid is: %s", guid.GetString());
    LandingQueryValues values;
    // The machine id and the logon name are scrambled before they enter the query; the Windows
    // name goes as it is.
    values.b[2] = ScrambleText(guid);
    values.c[0] = CString('1');  // a first-start report
    values.c[1] = GetWindowsName();
    values.c[2] = ScrambleText(GetLogonUserName());
    CString url = BuildLandingQuery(base, values, false);
    Log(log, LOG_LANDING_ZONE, "strDefaultURL is: %s", url.GetString());
    // The maker's server may be slow or silent: the dialog's thread does not wait for it.
    DWORD timeoutMs = m_env.downloadTimeoutMs;
    // The task captures copies of the address and timeout and not the dialog, so it touches no
    // member from its thread. The log pointer is shared and must outlive the task.
    m_firstStartReport.Start(
        m_hWnd, WM_KVQ_TASK_DONE, Tagged(TASK_FIRST_START_REPORT), [log, url, timeoutMs](HANDLE stop) -> LPARAM {
            DWORD error = 0;
            LPARAM status = GetAndDrop(url, timeoutMs, stop, error);
            if (status == kNoReply)
                LogAlways(log, LOG_AUTO_UPDATE, "session openurl error, error code = %x", static_cast<unsigned>(error));
            else if (status != HTTP_STATUS_OK)
                LogAlways(log, LOG_AUTO_UPDATE, "QueryInfoStatusCode status code = %d", static_cast<int>(status));
            return status;
        });
}

void CKvqServiceDlg::OnInstalledApMessageSent(LPARAM status)
{
    if (status != HTTP_STATUS_OK) return;  // sent again at the next start
    // Cleared in memory and in the stored options: the first serves this run, the second the next
    // start.
    m_firstTimeStartup = 0;
    CConfigXmlHelper(m_pLog.get(), m_env).SetOption(GeneralOption::FirstTimeStartup, 0);
}
