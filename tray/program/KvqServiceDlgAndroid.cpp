// CKvqServiceDlg and Android phones: which arrivals are Android phones of the routing table's lists,
// the thread that opens what the user chose for them (web page, phone portal, media application or
// nothing), and the end of the Android state machine.
#include <cstdlib>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/LandingLaunch.h"
#include "tray/MessageBoxLabels.h"
#include "tray/ProductIdList.h"
#include "tray/TrayMessages.h"
#include "tray/TrayUtil.h"
#include "tray/UrlProbe.h"
#include "tray/program/KvqServiceDlg.h"

namespace {

// Decides which phones count as known Android phones and, on a worker thread, opens the portal or
// media application for one. StartAndroidAppLaunch takes a snapshot of the phone's work and
// LaunchApps does the rest: look for both targets, open one by the launch flag, release the
// interfaces. Results for the tray and the dialog's members go back through RunOnDialogThread,
// often tied to work.generation. A composite phone arrives as two interfaces, whose bits gather in
// m_androidState. Registration is asked for by a posted message, for a composite phone only after
// both bits are set.
constexpr BYTE kAndroidTcSeen = 2;
constexpr BYTE kAndroidQcSeen = 4;
// 2 | 4 is 6. FinishAndroidStateMachine compares for equality with this value, so a further bit in
// m_androidState would keep a composite phone from being registered.
constexpr BYTE kAndroidBothSeen = kAndroidTcSeen | kAndroidQcSeen;
// Five requests with four pauses between them: a silent portal costs 4 x 500 ms, 2 seconds,
// besides the time the requests themselves take.
constexpr int kPortalTries = 5;
constexpr DWORD kPortalRetryMs = 500;
const char* const kMediaAppKey = "SOFTWARE\\Corvalin\\Corvalin Dlxm";
const char* const kMediaAppProgram = "Dlxm.exe";

// The current phone's product id and product string through a phone object that only reads descriptors.
bool ReadProduct(QTKDeviceId id, CAppLog* log, WORD& pid, CString& product)
{
    CPhone phone(id, MODE_TC, log);
    const CString text = phone.GetPID();
    if (text.IsEmpty()) return false;
    // The id is hexadecimal text: "4e12" becomes 0x4E12. Text that does not start with a
    // hexadecimal number gives 0. On the early return above, pid and product keep what the caller
    // put there.
    pid = static_cast<WORD>(std::strtoul(text.GetString(), nullptr, 16));
    product = phone.GetProductString();
    return true;
}

// An entry names the phone when its product id is the phone's and its description, never empty, is part
// of the phone's product string.
bool ListNames(const AndroidPidList& list, WORD pid, const CString& product)
{
    // The product id alone does not decide. Entries that share an id are told apart by their
    // description, and the search goes on past an entry whose id fits but whose description does
    // not.
    for (const AndroidPidEntry& entry : list)
        if (ProductIdMatches(entry.pid, pid) && !entry.pdesc.IsEmpty() && product.Find(entry.pdesc) >= 0) return true;
    return false;
}

}  // namespace

BOOL CKvqServiceDlg::IsStateMachineEnabled()
{
    return CRoutingTable(m_pLog.get(), m_env).IsStateMachineEnabled();
}

// Tells whether the product id of the current phone stands in the routing table's composite list.
// A table that cannot be read is only logged here; the list then has to be non-empty to get past
// the check further down. No phone, an empty list and an unreadable descriptor each give FALSE, so
// LaunchApps treats such a phone as not composite.
BOOL CKvqServiceDlg::IsTornelComposite()
{
    CAppLog* log = m_pLog.get();
    CRoutingTable table(log, m_env);
    CString pids;
    if (!table.GetTornelComposite(pids)) LogAlways(log, LOG_PLAIN, "Failed to InitializeXMLDocument");
    const QTKDeviceId id = m_currentDeviceId.load();
    if (id == QTK_NO_DEVICE_ID) {
        LogAlways(log, LOG_PLAIN, "Invaid device ID");
        return FALSE;
    }
    // Trim changes pids itself, so ProductIdListHolds below gets the trimmed list, and a list of
    // blanks counts as empty.
    if (pids.Trim().IsEmpty()) {
        LogAlways(log, LOG_PLAIN, "Tornel PID in Routing Table is EMPTY!");
        return FALSE;
    }
    QTKUSBDeviceDescriptor descriptor{};
    if (QTKGetUSBDeviceDescriptor(id, &descriptor) != QTK_OK) {
        LogAlways(log, LOG_PLAIN, "Phone PID is empty!");
        return FALSE;
    }
    return ProductIdListHolds(pids, descriptor.idProduct);
}

// Looks in the list already held in m_androidPids, whereas IsPwxMsdDevice reads its list from the
// routing table at each call. If the phone gives no product id the answer is FALSE and the list is
// not searched.
BOOL CKvqServiceDlg::IsKnownAndroidDevice()
{
    WORD pid = 0;
    CString product;
    return ReadProduct(m_currentDeviceId.load(), m_pLog.get(), pid, product) && ListNames(m_androidPids, pid, product);
}

BOOL CKvqServiceDlg::IsPwxMsdDevice()
{
    // Starts empty. An empty list names no phone, so the answer is then FALSE whatever the phone
    // reports.
    AndroidPidList devices;
    CRoutingTable(m_pLog.get(), m_env).GetPwxMsdDevices(devices);
    WORD pid = 0;
    CString product;
    return ReadProduct(m_currentDeviceId.load(), m_pLog.get(), pid, product) && ListNames(devices, pid, product);
}

// A composite Android phone shows its test-command and its Qualcomm interface; each sets its bit.
void CKvqServiceDlg::NoteAndroidInterface(QTKInterfaceType type)
{
    CAppLog* log = m_pLog.get();
    Log(log, LOG_STATE_MACHINE, " Tornel Android CDMA products connected, eInterface is: %d", static_cast<int>(type));
    Log(log, LOG_STATE_MACHINE, " state is 0x%x", m_androidState);
    if (type == QTK_INTF_TEST_COMMAND) {
        Log(log, LOG_STATE_MACHINE, "MODE_TC: state is 0x%x", m_androidState);
        // The bit is added with OR, so the order of the two interfaces does not matter and a
        // repeated arrival changes nothing: 0 becomes 2 here, then 6 when the other interface
        // comes.
        m_androidState |= kAndroidTcSeen;
    } else if (type == QTK_INTF_QC) {
        Log(log, LOG_STATE_MACHINE, " Tornel Android QC interface was captured");
        m_androidState |= kAndroidQcSeen;
    } else {
        Log(log, LOG_STATE_MACHINE, "Neither QC or TC");
    }
}

void CKvqServiceDlg::StartAndroidAppLaunch()
{
    // Taken before the thread starts and captured by value, so the worker keeps the id, mode,
    // launch flag and generation of this phone even if another one becomes current while it runs.
    const PhoneWork work = CurrentWork();
    if (!StartPhoneWorker([this, work](HANDLE stop) { LaunchAndroidAppThread(work, stop); }))
        LogAlways(m_pLog.get(), LOG_STATE_MACHINE, "Start android's app thread fails");
}

void CKvqServiceDlg::LaunchAndroidAppThread(const PhoneWork& work, HANDLE stop)
{
    Log(m_pLog.get(), LOG_STATE_MACHINE, "Start a new thread to launch android's app");
    CheckProxySettings();
    LaunchApps(work, stop);
}

void CKvqServiceDlg::SetLaunchFlagFromWorker(const PhoneWork&, int flag)
{
    // The user's choice, kept whatever became of the phone meanwhile.
    RunOnDialogThread([this, flag] { SetLaunchFlag(flag); });
}

// Registration data of an Android phone are the update manager's; without one the program holds no
// registration to fill.
void CKvqServiceDlg::CollectAndroidRegistration(const PhoneWork&) {}

// Data are collected before the interfaces are let go, since collecting may need them. Code that
// adds collection must keep this order.
void CKvqServiceDlg::CollectAndRelease(const PhoneWork& work)
{
    CollectAndroidRegistration(work);
    ReleaseAllInterfaces(work.id);
}

void CKvqServiceDlg::FinishAndroidStateMachine(const PhoneWork& work, bool composite)
{
    // The Android state belongs to the dialog's thread, which the arrivals update.
    RunOnDialogThread(
        [this, composite] {
            // A phone that is not composite has no second interface to wait for, so its
            // registration is asked for at once.
            if (!composite) {
                ::PostMessageA(m_hWnd, WM_KZUM_REGISTER_DEVICE, 0, 0);
                return;
            }
            // The worker of the first interface may get here while the state is still 2 or 4; it
            // leaves the state alone and the later worker finishes the job.
            if (m_androidState != kAndroidBothSeen) return;
            LogAlways(m_pLog.get(), LOG_STATE_MACHINE, " Both information were collected and ready to launch KZUM ");
            ::PostMessageA(m_hWnd, WM_KZUM_REGISTER_DEVICE, 0, 0);
            // Clearing the state makes the request happen once per pair. If both bits were set
            // before either worker came here, the first finds 6 and posts, the second finds 0 and
            // returns. It also lets the next phone start from nothing.
            m_androidState = 0;
        },
        work.generation);
}

// Runs on the worker thread. Of a composite phone, only the test-command interface goes on to the
// balloons and the choice of application; its other interfaces just add their part to the state
// machine. Without this split, both interfaces of one phone would open the same application.
void CKvqServiceDlg::LaunchApps(const PhoneWork& work, HANDLE stop)
{
    CAppLog* log = m_pLog.get();
    const bool composite = IsTornelComposite() != FALSE;
    if (composite && work.mode == MODE_QC) {
        // While that application runs no data are collected, but the interfaces are still released
        // and the state machine still finishes.
        if (CheckCorvaAppRunning()) {
            LogAlways(log, LOG_STATE_MACHINE, "Find Corva APP is running, not collect info for Kzum");
            ReleaseAllInterfaces(work.id);
        } else {
            CollectAndRelease(work);
        }
        FinishAndroidStateMachine(work, composite);
        return;
    }
    if (composite && work.mode != MODE_TC) {
        LogAlways(log, LOG_STATE_MACHINE, " LaunchApps() ");
        FinishAndroidStateMachine(work, composite);
        return;
    }
    RunOnDialogThread([this] { m_tray.ShowIcon(); }, work.generation);
    CString mediaPath, portal;
    const BOOL media = IsMediaAppInstalled(work, mediaPath);
    const BOOL hasPortal = LaunchPhonePortal(work, stop, portal);
    // Both bits may be set together. They tell the tray what can be opened for this phone,
    // whatever the user has chosen.
    UINT bits = LAUNCH_AVAIL_NOTHING;
    if (media) bits |= LAUNCH_AVAIL_MEDIA_APP;
    if (hasPortal) bits |= LAUNCH_AVAIL_PORTAL;
    RunOnDialogThread([this, bits] { m_tray.SetLaunchAvailability(bits); }, work.generation);
    // Checked only after the availability was handed to the tray, so the tray is up to date even
    // when nothing is opened. The checking balloon shown by the two lookups has to be cleared
    // here, because no later step replaces it.
    if (CheckCorvaAppRunning()) {
        LogAlways(log, LOG_STATE_MACHINE, "Find Corva APP is running, not launch Pwx apps");
        ReleaseAllInterfaces(work.id);
        ClearWorkBalloon(work);
        return;
    }
    // The interfaces are released before the media application starts, while the portal is opened
    // before they are released. The flag stored is that of the target really opened: a user who
    // chose 2 on a phone without a portal ends up with 3.
    auto openMedia = [&] {
        CollectAndRelease(work);
        SetLaunchFlagFromWorker(work, 3);
        LaunchMediaApp(work, mediaPath);
    };
    auto openPortal = [&] {
        SetLaunchFlagFromWorker(work, 2);
        OpenPhonePortal(work, portal);
        CollectAndRelease(work);
    };
    auto neither = [&] {
        CollectAndRelease(work);
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
    };
    // The flag gives a preference, not a demand. With 2 and no portal, the media application opens
    // if it is installed; with 1 or 3 it comes first and the portal second. If neither exists,
    // only a balloon appears. Any other flag, such as 0, opens nothing but still releases the
    // interfaces.
    switch (work.launchFlag) {
        case 1:
        case 3:
            media ? openMedia() : hasPortal ? openPortal() : neither();
            break;
        case 2:
            hasPortal ? openPortal() : media ? openMedia() : neither();
            break;
        default:
            CollectAndRelease(work);
            break;
    }
    FinishAndroidStateMachine(work, composite);
}

// Finds the program through the folder in the registry and gives its full path, or an empty path
// and FALSE. The registry entry is not enough: the file must exist, as the entry may outlive it.
BOOL CKvqServiceDlg::IsMediaAppInstalled(const PhoneWork& work, CString& path)
{
    CAppLog* log = m_pLog.get();
    path.Empty();
    ShowWorkBalloon(work, IDS_CHECKING_APPLICATION, 10);
    Log(log, LOG_STATE_MACHINE, "Check Pwx Full START...%s", kMediaAppKey);
    CString folder;
    BOOL found = FALSE;
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kMediaAppKey, "TargetDir", folder)) {
        Log(log, LOG_STATE_MACHINE, "Pwx Full Registry existed");
        Log(log, LOG_STATE_MACHINE, "Pwx Full installed path is %s...", folder.GetString());
        // IsEmpty is asked first because the index would be -1 for an empty text. "C:\Apps" gains
        // a backslash; "C:\Apps\" stays as it is.
        if (folder.IsEmpty() || folder[folder.GetLength() - 1] != '\\') folder += "\\";
        const CString program = folder + kMediaAppProgram;
        if (GetFileAttributesA(program) != INVALID_FILE_ATTRIBUTES) {
            Log(log, LOG_STATE_MACHINE, "Pwx Full exe file exist, %s...", program.GetString());
            path = program;
            found = TRUE;
        }
    }
    Log(log, LOG_STATE_MACHINE, "Check Pwx Full END...");
    // Runs for a failed search too: the empty path then replaces one remembered from before.
    RunOnDialogThread([this, path] { m_mediaAppPath = path; });
    return found;
}

// Gives the portal's address once the phone's web server has answered, and stores it in
// m_phonePortal. On failure address stays empty and m_phonePortal keeps its old value. It may
// block for several tries, so it belongs on a worker thread.
BOOL CKvqServiceDlg::LaunchPhonePortal(const PhoneWork& work, HANDLE stop, CString& address)
{
    CAppLog* log = m_pLog.get();
    address.Empty();
    ShowWorkBalloon(work, IDS_CHECKING_APPLICATION, 10);
    CString ip;
    // The phone's own address, compared as a number with the network the portal lives in.
    if (QTKGetBLANDeviceIPAddress(work.id, &ip) != QTK_OK || !IsInNetwork(ip, m_portalNetwork)) return FALSE;
    const CString candidate = "http://" + ip + ":8080";
    for (int tries = 1;; ++tries) {
        DWORD error = 0;
        // Any answer will do, even an HTTP error status: it shows that a server is listening. Only
        // the lack of a reply leads to another try.
        if (GetAndDrop(candidate, m_env.downloadTimeoutMs, stop, error) != kNoReply) break;
        if (tries >= kPortalTries) {
            Log(log, LOG_STATE_MACHINE, "Pwx Lite is not avaiable, aborting...");
            return FALSE;
        }
        Log(log, LOG_STATE_MACHINE, "Pwx Lite is not avaiable, retrying...");
        // The pause waits on the stop event instead of sleeping, so a stop request ends it at
        // once.
        if (WaitForSingleObject(stop, kPortalRetryMs) == WAIT_OBJECT_0) return FALSE;
    }
    address = candidate;
    RunOnDialogThread([this, candidate] { m_phonePortal = candidate; });
    return TRUE;
}

void CKvqServiceDlg::OpenPhonePortal(const PhoneWork& work, const CString& address)
{
    if (address.IsEmpty()) {
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
        return;
    }
    ShowWorkBalloon(work, IDS_LAUNCHING_PORTAL, 10);
    const CString browser = GetDefaultBrowser();
    // These two stay empty when Firefox must be restarted first. The test on opener below then
    // leaves m_strURL and m_strWebBrower as they were, since nothing was opened.
    CString url, opener;
    if (browser.IsEmpty()) {
        OpenWithShell(address);
        // Without a known browser the shell opens the address. The address is then kept as the
        // opener and url stays empty.
        opener = address;
    } else if (browser.Find("firefox.exe") < 0 || !m_bFirefoxRunning) {
        OpenWithBrowser(browser, address);
        url = address;
        opener = browser;
    } else {
        // Firefox takes the new proxy exceptions only when it starts again: the user is told so.
        RunOnDialogThread([this] {
            RelabelledMessageBox(nullptr, AfxLoadString(IDS_FIREFOX_RUNNING), AfxLoadString(IDS_CAPTION),
                                 MB_OK | MB_TOPMOST | MB_ICONINFORMATION);
        });
    }
    if (!opener.IsEmpty())
        RunOnDialogThread(
            [this, url, opener] {
                m_strURL = url;
                m_strWebBrower = opener;
            },
            work.generation);
    ClearWorkBalloon(work);
}

void CKvqServiceDlg::LaunchMediaApp(const PhoneWork& work, const CString& path)
{
    if (path.IsEmpty()) {
        ShowWorkBalloon(work, IDS_NO_APPLICATION, 10);
        return;
    }
    ShowWorkBalloon(work, IDS_LAUNCHING_MEDIA_APP, 10);
    const int at = path.Find(kMediaAppProgram);
    // The program starts in its own folder, cut from the path: in "C:\Apps\Dlxm.exe" the name is
    // found at 8, so the folder is "C:\Apps\". If the name is missing or stands at 0, the folder
    // is empty.
    StartProgramIn(path, at > 0 ? path.Left(at) : CString());
    ClearWorkBalloon(work);
    RunOnDialogThread([this, path] { m_strWebBrower = path; }, work.generation);
}
