// CRoutingTable reads: the settings under /CONFIG/SETTING/, the maker's programs and the Android lists.
#include "tray/RoutingTable.h"

namespace {
constexpr int kTextCapacity = 261;  // 260 characters and the terminating zero
}

CRoutingTable::CRoutingTable(CAppLog* log, const TrayEnvironment& env) : m_pLog(log), m_env(env) {}

// Creates the helper and loads the file on first use. The result is kept in m_loaded, so a failed
// load is not tried again by this instance; a fresh attempt needs a new CRoutingTable.
CConfigXmlHelper& CRoutingTable::Xml()
{
    if (!m_xml) {
        m_xml = std::make_unique<CConfigXmlHelper>(m_pLog, m_env);
        m_loaded = m_xml->InitializeXMLDocument(GetPath());
    }
    return *m_xml;
}

BOOL CRoutingTable::IsLoaded()
{
    // Called for its effect: it sets m_loaded, which before the first load is FALSE whatever the
    // file holds.
    Xml();
    return m_loaded;
}

int CRoutingTable::ReadInt(const char* xpath, int absent)
{
    int value = absent;
    // The second return is needed because a failed GetValue must give the caller's default,
    // whatever it did to value.
    if (!IsLoaded() || !Xml().GetValue(xpath, &value, nullptr, 0)) return absent;
    return value;
}

CString CRoutingTable::ReadText(const char* xpath)
{
    CString text;
    ReadTextNode(xpath, text);
    return text;
}

RoutingSettings CRoutingTable::ReadSettings()
{
    RoutingSettings s;
    // Without a table the defaults of RoutingSettings stand, and the one address filled in is the
    // built-in one. With a table, an absent address node gives "" and not that built-in address.
    if (!IsLoaded()) {
        s.zupdDownloadUrl = m_env.builtInZupdDownloadUrl;
        return s;
    }
    // An absent node reads as 1 and is on; a present 0 or 2 compares unequal to 1 and is off.
    s.driverCheck = ReadInt("/CONFIG/SETTING/ENABLE_DRIVER_CHECK", 1) == 1;
    s.apCheck = ReadInt("/CONFIG/SETTING/ENABLE_AP_CHECK", 1) == 1;
    s.routingTableCycle = ReadInt("/CONFIG/SETTING/ROUTING_TABLE_CYCLE", 1);
    s.autoUpdateCycle = ReadInt("/CONFIG/SETTING/AUTO_UPDATE_CYCLE", 3);
    s.enableUrl = ReadInt("/CONFIG/SETTING/ENABLE_URL", 1);
    s.stateMachine = IsStateMachineEnabled();
    s.defaultUrl = ReadText("/CONFIG/SETTING/DEFAULT_URL");
    s.dotNetFrameworkUrl = ReadText("/CONFIG/SETTING/DOTNET_FRAMEWORK_URL");
    s.dotNetFrameworkW2kUrl = ReadText("/CONFIG/SETTING/DOTNET_FRAMEWORK_W2K_URL");
    s.zupdDownloadUrl = ReadText("/CONFIG/SETTING/ZUPD_DOWNLOAD_URL");
    s.routingVersionUrl = ReadText("/CONFIG/SETTING/ROUTING_TABLE_VERSION_URL");
    return s;
}

BOOL CRoutingTable::IsStateMachineEnabled()
{
    return ReadInt("CONFIG/SETTING/ENABLE_STATEMACHINE", 0) == 1;
}

BOOL CRoutingTable::GetCorvaAppNames(CStringArray& names)
{
    names.RemoveAll();
    return IsLoaded() && Xml().GetNodeTextList("CONFIG/CORVA_APP/corvaapp", names);
}

// The selected nodes are held by the helper and addressed by index, so they are released only
// after the loop. TRUE means that the table loaded: a path without nodes gives TRUE and an empty
// list.
BOOL CRoutingTable::ReadPidList(const char* xpath, AndroidPidList& list)
{
    list.RemoveAll();
    if (!IsLoaded()) return FALSE;
    long count = Xml().SelectNodes(xpath);
    for (long i = 0; i < count; ++i) {
        AndroidPidEntry entry;  // a missing attribute stays empty
        Xml().GetListAttribute(i, "pid", entry.pid);
        Xml().GetListAttribute(i, "pdesc", entry.pdesc);
        list.Add(entry);
    }
    Xml().ReleaseNodes();
    return TRUE;
}

BOOL CRoutingTable::LoadAndroidPidList(AndroidPidList& list)
{
    return ReadPidList("CONFIG/ANDROID/device", list);
}

BOOL CRoutingTable::GetPwxMsdDevices(AndroidPidList& list)
{
    return ReadPidList("CONFIG/PWXSUPPORT_EXT/msd_mode/device", list);
}

BOOL CRoutingTable::GetKzumDescriptions(CStringArray& pdescs)
{
    pdescs.RemoveAll();
    return IsLoaded() && Xml().GetAttributeList("CONFIG/KZUM/device", "pdesc", pdescs);
}

BOOL CRoutingTable::ReadTextNode(const char* xpath, CString& text)
{
    char buffer[kTextCapacity] = {};
    const BOOL read = IsLoaded() && Xml().GetValue(xpath, nullptr, buffer, kTextCapacity);
    // Cleared on failure, which lets ReadText ignore the result and return "".
    text = read ? buffer : "";
    return read;
}

BOOL CRoutingTable::GetTornelComposite(CString& pids)
{
    return ReadTextNode("/CONFIG/ANDROID_MODE/TORNEL_COMPOSITE", pids);
}

BOOL CRoutingTable::GetQuorlaComposite(CString& pids)
{
    return ReadTextNode("/CONFIG/ANDROID_MODE/QUORLA_COMPOSITE", pids);
}
