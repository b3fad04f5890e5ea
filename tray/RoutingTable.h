// RoutingTable.xml, the maker's configuration of the tray program: settings, landing pages, the maker's
// programs, the Android product lists, and its download. One short-lived instance per use.
#pragma once

#include <memory>

#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayEnvironment.h"

struct AndroidPidEntry {
    CString pid;    // matched as a substring of "0x" and the product id in lower-case hexadecimal
    CString pdesc;  // a piece of the USB product string
};
using AndroidPidList = CArray<AndroidPidEntry>;

// The ten PhoneInfo values the collection thread reads; the landing-page lookup matches four of them.
enum PhoneInfoIndex {
    PHONEINFO_IMEI = 0,
    PHONEINFO_SW_VERSION = 1,
    PHONEINFO_SW_DETAILS = 2,  // not read
    PHONEINFO_PID = 3,
    PHONEINFO_VID = 4,
    PHONEINFO_PRODUCT = 5,  // not read
    PHONEINFO_CARRIER = 6,
    PHONEINFO_NUMBER = 7,
    PHONEINFO_MODEL = 8,
    PHONEINFO_FLEX = 9,
    PHONEINFO_COUNT = 10,
};

// The switches and addresses under /CONFIG/SETTING/, with the defaults for absent nodes or no table.
struct RoutingSettings {
    BOOL driverCheck = TRUE;  // only the value 1 keeps a present node on
    BOOL apCheck = TRUE;
    int routingTableCycle = 1;  // days
    int autoUpdateCycle = 3;    // days
    int enableUrl = 1;
    BOOL stateMachine = FALSE;
    CString defaultUrl;
    CString dotNetFrameworkUrl;
    CString dotNetFrameworkW2kUrl;
    CString zupdDownloadUrl;
    CString routingVersionUrl;  // RtVersion.ini on the maker's download server
};

struct LandingPage {
    CString url;         // "N/A" means: open nothing
    CString appendData;  // "1": the phone's data goes along as the query
};

class CRoutingTable {
public:
    explicit CRoutingTable(CAppLog* log, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());

    CString GetPath() const { return m_env.FilePath("RoutingTable.xml"); }
    // The document is loaded from the file at the first read of this instance.
    BOOL IsLoaded();

    RoutingSettings ReadSettings();
    BOOL IsStateMachineEnabled();
    BOOL GetCorvaAppNames(CStringArray& names);
    BOOL LoadAndroidPidList(AndroidPidList& list);
    BOOL GetKzumDescriptions(CStringArray& pdescs);
    BOOL GetPwxMsdDevices(AndroidPidList& list);
    // FALSE when the table does not load or has no such node.
    BOOL GetTornelComposite(CString& pids);
    BOOL GetQuorlaComposite(CString& pids);

    // Carrier, flex, software version and model, each falling back to a "*" entry. The matched values
    // in the table's own form replace the phone's in matchCopy. FALSE: no entry names a page.
    BOOL FindLandingPage(CStringArray& matchCopy, LandingPage& page);
    BOOL MatchPhoneInfo(CStringArray& matchCopy, int index, const CStringArray& candidates);

    // 1 when the table is current or was replaced by a newer one, 0 when the table cannot be read or a
    // download fails. Keeps NeedDownloadRoutingTable in Halvane.ini (and in *needDownload when given).
    // stop (may be null) ends a download at once, as a failed one.
    int DownloadRoutingTable(DWORD* needDownload = nullptr, HANDLE stop = nullptr);

private:
    CConfigXmlHelper& Xml();
    int ReadInt(const char* xpath, int absent);
    CString ReadText(const char* xpath);
    BOOL ReadTextNode(const char* xpath, CString& text);
    BOOL ReadPidList(const char* xpath, AndroidPidList& list);
    BOOL FollowLandingPath(CStringArray& matchCopy, LandingPage& page);
    BOOL MatchStep(const CString& xpath, const char* attribute, CStringArray& matchCopy, int index);
    BOOL ReplaceTableFrom(const CString& url, HANDLE stop);
    void SetNeedDownload(DWORD value, DWORD* needDownload);

    CAppLog* m_pLog;
    TrayEnvironment m_env;
    std::unique_ptr<CConfigXmlHelper> m_xml;
    BOOL m_loaded = FALSE;
};
