// CCurrentPhone and what opens for the user: whether landing pages are on, the routing table's page
// for the phone that was read, the address with the phone's data as its query, the launch choice and
// the double click on the icon.
#include "tray/phone/CurrentPhone.h"

#include "platform/log/LogText.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/LandingLaunch.h"
#include "tray/LandingQuery.h"
#include "tray/TrayUtil.h"

namespace {

// Turns the two markers of a value that wasn't read into an empty string. The match is exact and
// case-sensitive; other text passes unchanged.
CString Sendable(const CString& value)
{
    return value == "ERROR" || value == "N/A" ? CString() : value;
}

}  // namespace

// Needs both the launch choice 1 and a nonzero enableUrl. The routing table is read again on each
// call, while the launch choice comes from memory.
BOOL CCurrentPhone::IsLandingEnabled()
{
    const int enableUrl = CRoutingTable(LogFile(), Env()).ReadSettings().enableUrl;
    const BOOL enabled = m_launchFlag == 1 && enableUrl != 0;
    if (!enabled)
        Log(LogFile(), LOG_LANDING_ZONE,
            "ENABLE_URL flag in routing table is 0 and so NOT to collect phone data and launch landing zone.");
    Log(LogFile(), LOG_LANDING_ZONE, "ENABLE_URL is %d", enableUrl);
    return enabled;
}

// Ends a collection with one of four results: no matching page gives the default address with the
// phone's data, "N/A" opens nothing, appendData "1" adds the data to the page's address, and any
// other appendData opens the page as it stands. info must hold PHONEINFO_COUNT values, since the
// log loop indexes it without a check.
void CCurrentPhone::LaunchLandingZone(const PhoneWork& work, CStringArray& info)
{
    CAppLog* log = LogFile();
    // Paired with info by index, so a line's position must match the PHONEINFO_ value it
    // describes, and each needs exactly one %s for the one argument passed.
    static const char* const kLines[PHONEINFO_COUNT] = {"IMEI: %s",
                                                        "SW Version: %s",
                                                        "SW Release Details: %s",
                                                        "PID: %s",
                                                        "VID: %s",
                                                        "Product String Descriptor: %s",
                                                        "Carrier ID / Name: %s",
                                                        "Phone number : %s",
                                                        "Phone Model : %s",
                                                        "Phone Flex : %s"};
    for (int i = 0; i < PHONEINFO_COUNT; ++i)
        Log(log, LOG_LANDING_ZONE, kLines[i], platform::LogText(info[i]).GetString());
    // The lookup works on a copy, so info still holds the values as read when BuildLandingUrl gets
    // it.
    CStringArray match;
    match.Copy(info);
    LandingPage page;
    if (!CRoutingTable(log, Env()).FindLandingPage(match, page)) {
        BuildLandingUrl(work, info, CString());
        ClearWorkBalloon(work);
        return;
    }
    // The clearing must be queued before the new balloon: queued work runs in order, and the other
    // way round the phone-detected balloon would be wiped at once.
    if (page.url == "N/A") {
        Log(log, LOG_LANDING_ZONE, "Launch nothing");
        ClearWorkBalloon(work);
        ShowWorkBalloon(work, IDS_PHONE_DETECTED, 10);
        return;
    }
    if (page.appendData == "1")
        BuildLandingUrl(work, info, page.url);
    else
        OpenAddress(work, page.url);
    ClearWorkBalloon(work);
}

// Changes info in place: markers become empty, and the IMEI and phone number are scrambled.
// Calling it twice with the same array would scramble both again. An empty address selects the
// routing table's default one.
void CCurrentPhone::BuildLandingUrl(const PhoneWork& work, CStringArray& info, const CString& address)
{
    CAppLog* log = LogFile();
    CRoutingTable table(log, Env());
    if (!table.IsLoaded())
        LogAlways(log, LOG_LANDING_ZONE,
                  "InitializeXMLDocument() return false, it is a exception.As usual,should return true!");
    const CString defaultUrl = table.ReadSettings().defaultUrl;
    LandingQueryValues values;
    GetLanguageName(values.b[0]);
    GetCountryCode(values.b[1]);
    Log(log, LOG_LANDING_ZONE, "language : %s", values.b[0].GetString());
    Log(log, LOG_LANDING_ZONE, "country : %s", values.b[1].GetString());
    const CString guid = CConfigXmlHelper(log, Env()).GetMachineGuid();
    Log(log, LOG_LANDING_ZONE, "guid is: %s", guid.GetString());
    values.b[2] = ScrambleText(guid);
    Log(log, LOG_LANDING_ZONE, "strHeaderUrl is: %s", defaultUrl.GetString());

    // Must come before the scrambling: a scrambled "ERROR" would no longer match the marker and
    // would go out as if it were an IMEI. Emptied values then skip the scrambling below.
    for (CString& value : info) value = Sendable(value);
    if (!info[PHONEINFO_IMEI].IsEmpty()) {
        info[PHONEINFO_IMEI] = ScrambleText(info[PHONEINFO_IMEI]);
        Log(log, LOG_LANDING_ZONE, "Encrypt Phone IMEI is: %s", platform::LogText(info[PHONEINFO_IMEI]).GetString());
    }
    if (!info[PHONEINFO_NUMBER].IsEmpty()) {
        info[PHONEINFO_NUMBER] = ScrambleText(info[PHONEINFO_NUMBER]);
        Log(log, LOG_LANDING_ZONE, "Encrypt PHONE_NUMBER is: %s",
            platform::LogText(info[PHONEINFO_NUMBER]).GetString());
    }
    const CString base = address.IsEmpty() ? defaultUrl : address;
    // The routing table is outside input: only a plain web address gets the phone's data.
    if (!IsOpenableWebAddress(base)) {
        LogAlways(log, LOG_LANDING_ZONE, "Landing address is no web address, nothing opened: %s", base.GetString());
        // Leaves without reaching KeepOpened, so a double click on the icon still opens whatever
        // was opened before.
        return;
    }
    // The query's slots have their own order, unlike the log's: a[0] takes the VID and a[7] the
    // phone number, which is already scrambled here.
    const PhoneInfoIndex order[8] = {PHONEINFO_VID,        PHONEINFO_PID,  PHONEINFO_MODEL,   PHONEINFO_IMEI,
                                     PHONEINFO_SW_VERSION, PHONEINFO_FLEX, PHONEINFO_CARRIER, PHONEINFO_NUMBER};
    for (int i = 0; i < 8; ++i) values.a[i] = info[order[i]];
    values.c[0] = CString('0');  // a landing page
    const CString text = BuildLandingQuery(base, values, true);
    Log(log, LOG_LANDING_ZONE, "strDefaultURL is: %s", platform::LogText(text).GetString());
    OpenAddress(work, text);
}

// Checks the address itself because LaunchLandingZone also passes a table page directly, without
// BuildLandingUrl's check. A failed start is only logged; the address is still kept, so a double
// click tries it again.
void CCurrentPhone::OpenAddress(const PhoneWork& work, const CString& address)
{
    if (!IsOpenableWebAddress(address)) {
        LogAlways(LogFile(), LOG_LANDING_ZONE, "Landing address is no web address, nothing opened: %s",
                  address.GetString());
        return;
    }
    const CString browser = GetDefaultBrowser();
    // The pair tells OnIconDoubleClick how to reopen: with a browser, url is the address and
    // opener the browser; without one, url stays empty and opener holds the address.
    CString url, opener;
    if (!browser.IsEmpty()) {
        if (!m_host.OpenAddress(browser, address))
            LogAlways(LogFile(), LOG_LANDING_ZONE, "Failed to start %s", browser.GetString());
        url = address;
        opener = browser;
    } else {
        if (!m_host.OpenAddress(CString(), address))
            LogAlways(LogFile(), LOG_LANDING_ZONE, "Failed to open %s", address.GetString());
        opener = address;
    }
    KeepOpened(work, url, opener);
}

// Hands both strings to the dialog's thread in one action, so a double click there never sees a
// new browser with an old address. The action holds copies, since the worker may have ended before
// it runs, and is dropped once the phone has gone.
void CCurrentPhone::KeepOpened(const PhoneWork& work, const CString& url, const CString& opener)
{
    RunOnDialogThread(
        [this, url, opener] {
            m_strURL = url;
            m_strWebBrower = opener;
        },
        work.generation);
}

// Sets the value in memory, effective at once, and stores it for ReadSettings to load later.
void CCurrentPhone::SetLaunchFlag(int flag)
{
    m_launchFlag = flag;
    CConfigXmlHelper(LogFile(), Env()).SetOption(GeneralOption::LaunchFlag, static_cast<DWORD>(flag));
}

void CCurrentPhone::OnIconDoubleClick()
{
    // A fixed log text: it names the dialog's handler and members, as the product has always written it.
    Log(LogFile(), LOG_PLAIN, "Enter CKvqServiceDlg::OnTrayIconLBUTTONDBLCLK() m_strWebBrower = %s, m_strURL = %s",
        m_strWebBrower.GetString(), platform::LogText(m_strURL).GetString());
    if (m_host.CheckCorvaAppRunning()) {
        LogAlways(LogFile(), LOG_PLAIN, "Find Corva APP is running, not launch Pwx apps");
        return;
    }
    // Choice 2 reopens the last page here although IsLandingEnabled accepts only 1. With 1 or 2
    // and nothing opened yet, the click does nothing.
    if ((m_launchFlag == 1 || m_launchFlag == 2) && !m_strWebBrower.IsEmpty()) {
        // What was opened last: a browser with its address, or an address the shell opened.
        if (m_strURL.IsEmpty())
            m_host.OpenAddress(CString(), m_strWebBrower);
        else
            m_host.OpenAddress(m_strWebBrower, m_strURL);
    } else if (m_launchFlag == 3 && !m_mediaAppPath.IsEmpty()) {
        // The folder is the path up to its last backslash: "C:\A\b.exe" starts in "C:\A".
        m_host.StartProgram(m_mediaAppPath, m_mediaAppPath.Left(m_mediaAppPath.ReverseFind('\\')));
    }
}
