// CCurrentPhone's Android launches: the thread each Android arrival starts, which puts the phone's
// network into the browsers' proxy exceptions, looks for what it can open (phone portal, media
// application), opens what the user chose or nothing, has the registration read, gives the phone back
// and queues the launch's end.
#include "tray/phone/CurrentPhone.h"

#include "phonelib/api/QTKApi.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/LandingLaunch.h"
#include "tray/MessageBoxLabels.h"
#include "tray/ProxySettings.h"
#include "tray/SystemTray.h"
#include "tray/TrayUtil.h"
#include "tray/UrlProbe.h"

namespace {

constexpr int kPortalTries = 5;
constexpr DWORD kPortalRetryMs = 500;
const char* const kMediaAppKey = "SOFTWARE\\Corvalin\\Corvalin Dlxm";
const char* const kMediaAppProgram = "Dlxm.exe";

}  // namespace

void CCurrentPhone::StartAndroidAppLaunch(const CString& interfaceName)
{
    PhoneWork work = CurrentWork();
    work.hold = m_held.Hold(work.generation, interfaceName);
    if (StartPhoneWorker([this, work](HANDLE stop) { LaunchAndroidAppThread(work, stop); })) {
        m_android.LaunchStarted();
    } else {
        m_held.Leave(work.hold);
        LogAlways(LogFile(), LOG_STATE_MACHINE, "Start android's app thread fails");
    }
}

void CCurrentPhone::LaunchAndroidAppThread(const PhoneWork& work, HANDLE stop)
{
    Log(LogFile(), LOG_STATE_MACHINE, "Start a new thread to launch android's app");
    CheckProxySettings();
    LaunchApps(work, stop);
}

void CCurrentPhone::CheckProxySettings()
{
    Log(LogFile(), LOG_STATE_MACHINE, "CheckProxySettings START");
    CheckIEProxySettings(LogFile(), Env());
    BOOL firefoxRunning = FALSE;
    CheckFirefoxProxySettings(LogFile(), firefoxRunning, Env());
    m_bFirefoxRunning = firefoxRunning;
    Log(LogFile(), LOG_STATE_MACHINE, "CheckProxySettings END");
}

void CCurrentPhone::SetLaunchFlagFromWorker(const PhoneWork&, int flag)
{
    // The user's choice, kept whatever became of the phone meanwhile.
    RunOnDialogThread([this, flag] { SetLaunchFlag(flag); });
}

// Each launch gives the phone back where its choice says, on its own thread; the state machine's end and
// the registration data go to the dialog's thread at the launch's end (EndAndroidLaunch): a composite
// phone's two launches run side by side, and the first to end does not end the state machine before the
// other's data are in.
void CCurrentPhone::LaunchApps(const PhoneWork& work, HANDLE stop)
{
    CAppLog* log = LogFile();
    AndroidLaunchEnd end;
    end.composite = IsTornelComposite() != FALSE;
    auto release = [&] {
        ReleaseLaunchInterfaces(work);
        end.released = true;
    };
    if (end.composite && work.mode == MODE_QC) {
        if (m_host.CheckCorvaAppRunning())
            LogAlways(log, LOG_STATE_MACHINE, "Find Corva APP is running, not collect info for Kzum");
        else
            CollectAndroidRegistration(work, end);
        release();
        EndAndroidLaunch(work, end);
        return;
    }
    if (end.composite && work.mode != MODE_TC) {
        LogAlways(log, LOG_STATE_MACHINE, " LaunchApps() ");
        EndAndroidLaunch(work, end);
        return;
    }
    RunOnDialogThread([this] { m_host.ShowTrayIcon(); }, work.generation);
    CString mediaPath, portal;
    const BOOL media = IsMediaAppInstalled(work, mediaPath);
    const BOOL hasPortal = LaunchPhonePortal(work, stop, portal);
    UINT bits = LAUNCH_AVAIL_NOTHING;
    if (media) bits |= LAUNCH_AVAIL_MEDIA_APP;
    if (hasPortal) bits |= LAUNCH_AVAIL_PORTAL;
    RunOnDialogThread([this, bits] { m_host.SetLaunchAvailability(bits); }, work.generation);
    if (m_host.CheckCorvaAppRunning()) {
        LogAlways(log, LOG_STATE_MACHINE, "Find Corva APP is running, not launch Pwx apps");
        release();
        ClearWorkBalloon(work);
        end.finish = false;
        EndAndroidLaunch(work, end);
        return;
    }
    auto collectAndRelease = [&] {
        CollectAndroidRegistration(work, end);
        release();
    };
    auto openMedia = [&] {
        collectAndRelease();
        SetLaunchFlagFromWorker(work, 3);
        LaunchMediaApp(work, mediaPath);
    };
    auto openPortal = [&] {
        SetLaunchFlagFromWorker(work, 2);
        OpenPhonePortal(work, portal);
        collectAndRelease();
    };
    auto neither = [&] {
        collectAndRelease();
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
    };
    switch (m_launchFlag.load()) {
        case 1:
        case 3:
            media ? openMedia() : hasPortal ? openPortal() : neither();
            break;
        case 2:
            hasPortal ? openPortal() : media ? openMedia() : neither();
            break;
        default:
            collectAndRelease();
            break;
    }
    EndAndroidLaunch(work, end);
}

BOOL CCurrentPhone::IsMediaAppInstalled(const PhoneWork& work, CString& path)
{
    CAppLog* log = LogFile();
    path.Empty();
    ShowWorkBalloon(work, IDS_CHECKING_APPLICATION, 10);
    Log(log, LOG_STATE_MACHINE, "Check Pwx Full START...%s", kMediaAppKey);
    CString folder;
    BOOL found = FALSE;
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kMediaAppKey, "TargetDir", folder)) {
        Log(log, LOG_STATE_MACHINE, "Pwx Full Registry existed");
        Log(log, LOG_STATE_MACHINE, "Pwx Full installed path is %s...", folder.GetString());
        if (folder.IsEmpty() || folder[folder.GetLength() - 1] != '\\') folder += "\\";
        const CString program = folder + kMediaAppProgram;
        if (GetFileAttributesA(program) != INVALID_FILE_ATTRIBUTES) {
            Log(log, LOG_STATE_MACHINE, "Pwx Full exe file exist, %s...", program.GetString());
            path = program;
            found = TRUE;
        }
    }
    Log(log, LOG_STATE_MACHINE, "Check Pwx Full END...");
    RunOnDialogThread([this, path] { m_mediaAppPath = path; });
    return found;
}

BOOL CCurrentPhone::LaunchPhonePortal(const PhoneWork& work, HANDLE stop, CString& address)
{
    CAppLog* log = LogFile();
    address.Empty();
    ShowWorkBalloon(work, IDS_CHECKING_APPLICATION, 10);
    CString ip;
    // The phone's own address, compared as a number with the network the portal lives in.
    if (QTKGetBLANDeviceIPAddress(work.id, &ip) != QTK_OK || !IsInNetwork(ip, m_portalNetwork)) return FALSE;
    const CString candidate = "http://" + ip + ":8080";
    for (int tries = 1;; ++tries) {
        DWORD error = 0;
        if (GetAndDrop(candidate, Env().downloadTimeoutMs, stop, error) != kNoReply) break;
        if (tries >= kPortalTries) {
            Log(log, LOG_STATE_MACHINE, "Pwx Lite is not avaiable, aborting...");
            return FALSE;
        }
        Log(log, LOG_STATE_MACHINE, "Pwx Lite is not avaiable, retrying...");
        if (WaitForSingleObject(stop, kPortalRetryMs) == WAIT_OBJECT_0) return FALSE;
    }
    address = candidate;
    RunOnDialogThread([this, candidate] { m_phonePortal = candidate; });
    return TRUE;
}

void CCurrentPhone::OpenPhonePortal(const PhoneWork& work, const CString& address)
{
    if (address.IsEmpty()) {
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
        return;
    }
    ShowWorkBalloon(work, IDS_LAUNCHING_PORTAL, 10);
    const CString browser = GetDefaultBrowser();
    CString url, opener;
    if (browser.IsEmpty()) {
        m_host.OpenAddress(CString(), address);
        opener = address;
    } else if (browser.Find("firefox.exe") < 0 || !m_bFirefoxRunning) {
        m_host.OpenAddress(browser, address);
        url = address;
        opener = browser;
    } else {
        // Firefox takes the new proxy exceptions only when it starts again: the user is told so.
        RunOnDialogThread([this] {
            RelabelledMessageBox(nullptr, AfxLoadString(IDS_FIREFOX_RUNNING), AfxLoadString(IDS_CAPTION),
                                 MB_OK | MB_TOPMOST | MB_ICONINFORMATION);
        });
    }
    if (!opener.IsEmpty()) KeepOpened(work, url, opener);
    ClearWorkBalloon(work);
}

void CCurrentPhone::LaunchMediaApp(const PhoneWork& work, const CString& path)
{
    if (path.IsEmpty()) {
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
        return;
    }
    ShowWorkBalloon(work, IDS_LAUNCHING_MEDIA_APP, 10);
    const int at = path.Find(kMediaAppProgram);
    m_host.StartProgram(path, at > 0 ? path.Left(at) : CString());
    ClearWorkBalloon(work);
    RunOnDialogThread([this, path] { m_strWebBrower = path; }, work.generation);
}
