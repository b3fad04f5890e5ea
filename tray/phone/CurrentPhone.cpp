// CCurrentPhone and the phone library's announcements: one phone at a time becomes current, its
// interfaces are kept, its command protocol is chosen, the icon follows it, an arrival starts the
// phone's data collection or an Android launch, and the phone is forgotten when its last interface goes.
#include "tray/phone/CurrentPhone.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "platform/log/LogText.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/ProductIdList.h"
#include "tray/SystemTray.h"

#include <algorithm>

namespace {

// Only the upper bound is tested, and the highest id itself is accepted.
bool IsValidDeviceId(QTKDeviceId id)
{
    return id <= QTK_MAX_ALLOCATED_DEVICE_ID;
}

// The interface type that carries each command protocol.
QTKInterfaceType InterfaceOfMode(BYTE mode)
{
    // A mode without a protocol, MODE_NONE included, maps to QTK_INTF_UNDEFINED. IsModeInterface
    // therefore tests for MODE_NONE first, or an announcement of undefined type would match a
    // phone with no protocol chosen.
    switch (mode) {
        case MODE_AT:
            return QTK_INTF_COMMUNICATION;
        case MODE_TC:
            return QTK_INTF_TEST_COMMAND;
        case MODE_QC:
            return QTK_INTF_QC;
        default:
            return QTK_INTF_UNDEFINED;
    }
}

}  // namespace

// The library's result is not looked at, so callers carry on the same way whether or not the
// release worked.
void CCurrentPhone::ReleaseInterface(QTKDeviceId id, const CString& name)
{
    QTKReleaseInterfaceHandle(id, &name);
}

// Asks the library afresh instead of reading m_interfaces, because the id may have passed to
// another phone. An empty list of names gives false. Case is ignored here, while
// AddInterfaceRecord compares names exactly.
bool CCurrentPhone::IsOnDevice(QTKDeviceId id, const CString& name)
{
    std::vector<CString> names;
    InterfaceNames(id, names);
    return std::any_of(names.begin(), names.end(), [&](const CString& held) { return held.CompareNoCase(name) == 0; });
}

// The "CKvqServiceDlg::" log texts here are fixed texts: they name the dialog's handlers, as the
// product has always written them, though the handling lives here now.
LRESULT CCurrentPhone::OnDevicePreConnect(WPARAM wParam, LPARAM)
{
    QTKDeviceId id = static_cast<QTKDeviceId>(wParam);
    QTKDeviceId current = m_currentDeviceId.load();
    int shown = static_cast<int>(id);
    // Pre-connect never makes a phone current, it only shows the icon; OnDeviceArrival sets the
    // id. Until then current is still QTK_NO_DEVICE_ID and a valid id takes the "Start process"
    // road.
    if (current != QTK_NO_DEVICE_ID && current != id) {
        Log(LogFile(), LOG_PLAIN, "CKvqServiceDlg::OnDevicePreConnect - Ignore device arrival[id = %d]", shown);
        return 0;
    }
    if (current == id)
        Log(LogFile(), LOG_PLAIN, "CKvqServiceDlg::OnDevicePreConnect - Same device, More interface[id = %d]", shown);
    else if (IsValidDeviceId(id))
        Log(LogFile(), LOG_PLAIN, "CKvqServiceDlg::OnDevicePreConnect - Start process device[id = %d]", shown);
    else {
        LogAlways(LogFile(), LOG_PLAIN, "CKvqServiceDlg::OnDevicePreConnect - Invalid device[id = %d]", shown);
        return 0;
    }
    m_host.SetTrayTooltip(IDS_TIP_CONNECTED);
    m_host.ShowTrayIcon();
    return 0;
}

// A record is the pair of type and exact name: TC "a", TC "a", TC "b" leave two records, and the
// repeated one is released. The release uses m_currentDeviceId, so the caller must have set the id
// first.
BOOL CCurrentPhone::AddInterfaceRecord(QTKInterfaceType type, const CString& name)
{
    for (const InterfaceRecord& record : m_interfaces) {
        if (record.type == type && record.name == name) {
            ReleaseInterface(m_currentDeviceId.load(), name);
            Log(LogFile(), LOG_PLAIN,
                "Deprecate one duplicate interface - Device[id = %d] with interface[id = %d, name = %s]",
                static_cast<int>(m_currentDeviceId.load()), static_cast<int>(type),
                platform::LogText(name).GetString());
            return FALSE;
        }
    }
    m_interfaces.Add(InterfaceRecord{type, name});
    return TRUE;
}

BOOL CCurrentPhone::IsAndroidDataCard()
{
    CString pids;
    CConfigXmlHelper(LogFile(), Env()).GetProfileString("AndroidDataCard", "PID", pids);
    QTKUSBDeviceDescriptor descriptor{};
    // With no configured list the descriptor is not even read. An unreadable descriptor also
    // counts as "not a data card", so the arrival goes on.
    if (pids.IsEmpty() || QTKGetUSBDeviceDescriptor(m_currentDeviceId.load(), &descriptor) != QTK_OK) return FALSE;
    return ProductIdListHolds(pids, descriptor.idProduct);
}

BOOL CCurrentPhone::IsModeInterface(QTKInterfaceType type) const
{
    return m_phoneMode != MODE_NONE && InterfaceOfMode(m_phoneMode) == type;
}

// FALSE means only that the descriptor could not be read. TRUE does not promise that a mode was
// chosen: an unsupported type, or one the configuration does not allow, leaves m_phoneMode as it
// was. The caller finds out through IsModeInterface.
BOOL CCurrentPhone::GetCMDProtocol(QTKInterfaceType type)
{
    if (type != QTK_INTF_TEST_COMMAND && type != QTK_INTF_COMMUNICATION && type != QTK_INTF_QC) {
        Log(LogFile(), LOG_PLAIN, "Unsupported interface %d", static_cast<int>(type));
        return TRUE;
    }
    QTKUSBDeviceDescriptor descriptor{};
    QTKResultCode r = QTKGetUSBDeviceDescriptor(m_currentDeviceId.load(), &descriptor);
    if (r != QTK_OK) {
        LogAlways(LogFile(), LOG_PLAIN, "QTKGetUSBDeviceDescriptor failed - error code = %d", r);
        return FALSE;
    }
    // The configuration key is lower-case hex without leading zeros: product id 0x0A1F is looked
    // up as "pid_a1f".
    CString key = CString::FormatS("pid_%x", descriptor.idProduct);
    Log(LogFile(), LOG_PLAIN, "Get device PID = %s", key.GetString());
    CString protocol;
    CConfigXmlHelper(LogFile(), Env()).GetProfileString("Cmd_Protocol", key, protocol);
    Log(LogFile(), LOG_PLAIN, " Get device PID = %s, protocol is %s", key.GetString(), protocol.GetString());
    // A product without an entry may use any of the three protocols. Otherwise the entry is
    // searched for the protocol's name, so one entry can allow several, and the last allowed
    // interface to arrive sets the mode.
    bool any = protocol.IsEmpty();
    if (type == QTK_INTF_TEST_COMMAND && (any || protocol.Find("TC") >= 0))
        m_phoneMode = MODE_TC;
    else if (type == QTK_INTF_COMMUNICATION && (any || protocol.Find("AT") >= 0))
        m_phoneMode = MODE_AT;
    else if (type == QTK_INTF_QC && (any || protocol.Find("DIAG") >= 0))
        m_phoneMode = MODE_QC;
    // Reports the mode the phone now has, which may come from an earlier interface: if only AT is
    // allowed and AT came first, a later test command interface still logs "Use AT interface".
    switch (m_phoneMode) {
        case MODE_AT:
            Log(LogFile(), LOG_PLAIN, "Use AT interface for %s", key.GetString());
            break;
        case MODE_TC:
            Log(LogFile(), LOG_PLAIN, "Use TC interface for %s", key.GetString());
            break;
        case MODE_QC:
            Log(LogFile(), LOG_PLAIN, " Use DIAG interface for %s", key.GetString());
            break;
        default:
            LogAlways(LogFile(), LOG_PLAIN, "Invalid USB mode = %d for interface %d, %s", m_phoneMode,
                      static_cast<int>(type), key.GetString());
            break;
    }
    return TRUE;
}

// Returns 0 when the arrival is refused or cannot be looked up, and 1 when it was taken through to
// a launch, a collection or a plain release. Each road that stops early must settle who gives the
// interface back.
LRESULT CCurrentPhone::OnDeviceArrival(WPARAM wParam, LPARAM lParam)
{
    QTKDeviceId id = static_cast<QTKDeviceId>(wParam);
    QTKInterfaceType type = static_cast<QTKInterfaceType>(lParam);
    // The mapping goes in with the type and an empty name; the name is read from it after the
    // call.
    QTKInterfaceMapping mapping{type, CString()};
    QTKResultCode r = QTKGetInterfaceMapping(&mapping, 1, id);
    if (r != QTK_OK) {
        LogAlways(LogFile(), LOG_PLAIN, "QTKGetInterfaceMapping failed, error code = %d", r);
        // A phone that went during its arrival is announced without an interface type, and its removal
        // finds nothing to remove: what its pre-connect showed is taken back here.
        if (type == QTK_INTF_UNDEFINED && m_currentDeviceId.load() == QTK_NO_DEVICE_ID)
            ForgetPhone("Nothing to process for device[id = %d], hide icon, clean data", id);
        return 0;
    }
    const CString& name = mapping.name;
    const CString shownName = platform::LogText(name);  // the phone's own interface string
    const char* n = shownName.GetString();
    int shownId = static_cast<int>(id), shownType = static_cast<int>(type);
    // Taken before m_currentDeviceId changes below, so that the later test can still tell a
    // phone's first interface from a further one.
    QTKDeviceId current = m_currentDeviceId.load();
    if (current != QTK_NO_DEVICE_ID) {
        if (current != id) {
            ReleaseInterface(id, name);
            Log(LogFile(), LOG_PLAIN, "Ignore device arrival[id = %d, InfId = %d, name = %s]", shownId, shownType, n);
            return 0;
        }
        Log(LogFile(), LOG_PLAIN, "Same device, More interface[id = %d, InfId = %d, name = %s]", shownId, shownType, n);
    } else if (!IsValidDeviceId(id)) {
        ReleaseInterface(id, name);
        LogAlways(LogFile(), LOG_PLAIN, "Invalid device[id = %d, InfId = %d, name = %s]", shownId, shownType, n);
        return 0;
    } else {
        Log(LogFile(), LOG_PLAIN, "Start process device[id = %d, InfId = %d, name = %s]", shownId, shownType, n);
    }
    if (current == QTK_NO_DEVICE_ID) {
        // A new phone: its own generation, removal mark and Android state, whatever id it carries.
        ++m_phoneGeneration;
        m_presence = std::make_shared<CPhonePresence>();
        m_held.Reset(m_phoneGeneration.load());
        m_android.Reset();
    }
    // Must come before the calls below: AddInterfaceRecord, IsAndroidDataCard and GetCMDProtocol
    // all read the device id from this member.
    m_currentDeviceId = id;
    AddInterfaceRecord(type, name);
    // Device ids are reused at once: an announcement that waited in the queue may name an id that
    // another phone holds by now. Refused like the others, it keeps the phone current until its removal.
    if (!IsOnDevice(id, name)) {
        LogAlways(LogFile(), LOG_PLAIN, "Interface %s is no longer on device[id = %d]", n, shownId);
        // The record added above stays, so the removal announcement still finds an entry to take
        // out.
        return 0;
    }

    // Refusals: the phone stays current, so other phones are ignored until its interfaces are gone.
    const char* refusal = nullptr;
    if (m_host.CheckCorvaAppRunning())
        refusal = "Find Corva APP is running, Ignore device arrival[id = %d, InfId = %d, name = %s]";
    else if (IsAndroidDataCard())
        refusal = "Android Data Card found, Ignore device arrival[id = %d, InfId = %d, name = %s]";
    else if (!m_host.IsLanguageSupported())
        refusal = "Unsupported Language, No icon to show[id = %d, InfId = %d, name = %s]";
    if (refusal) {
        // The chosen text is itself the format string, so each refusal must take the same three
        // arguments in this order: id, type, name.
        LogAlways(LogFile(), LOG_PLAIN, refusal, shownId, shownType, n);
        ReleaseInterface(id, name);
        return 0;
    }
    // Has to run before IsModeInterface, which compares the type with the mode chosen here.
    if (!GetCMDProtocol(type)) {
        ReleaseInterface(id, name);
        LogAlways(LogFile(), LOG_PLAIN, "GetCMDProtocol() failed, release device[id = %d, InfId = %d, name = %s]",
                  shownId, shownType, n);
        return 0;
    }
    if (IsModeInterface(type)) {
        m_host.SetTrayTooltip(IDS_TIP_CONNECTED);
        Log(LogFile(), LOG_PLAIN, "Device with supported interface [id = %d, InfId = %d, name = %s]", shownId,
            shownType, n);
        const bool android = m_android.IsStateMachineEnabled() && m_android.IsKnownAndroidDevice(id);
        // On a composite phone each interface that matches the mode can start its own launch; on
        // other Android phones only the test command interface does. The early return leaves out
        // the release below, since the launch holds the interface.
        if (IsTornelComposite()) {
            m_android.NoteAndroidInterface(type);
            if (android) {
                StartAndroidAppLaunch(name);
                return 1;
            }
        } else if (type == QTK_INTF_TEST_COMMAND && android) {
            StartAndroidAppLaunch(name);
            return 1;
        }
        if (!android) {
            // Portal and media application are Android choices, so a stored 2 or 3 becomes 1 (web
            // page), while 0 (nothing) is kept.
            m_host.SetLaunchAvailability(LAUNCH_AVAIL_WEB_PAGE | LAUNCH_AVAIL_NOTHING);
            if (m_launchFlag != 0 && m_launchFlag != 1) SetLaunchFlag(1);
        }
    } else {
        // Mass storage is never a mode interface, so this launch needs no command protocol.
        if (type == QTK_INTF_MSD && m_android.IsStateMachineEnabled() && m_android.IsPwxMsdDevice(id)) {
            Log(LogFile(), LOG_STATE_MACHINE,
                "Pwx tools supported under Mass Storage Mode, Start a new thread to launch android's app");
            StartAndroidAppLaunch(name);
            return 1;
        }
        // Asks for a mode change only while no protocol is chosen. If mass storage arrives first
        // the tooltip shows this, until a supported interface replaces it; if AT came first it
        // stays "connected".
        if (m_phoneMode == MODE_NONE) {
            m_host.SetTrayTooltip(IDS_TIP_CHANGE_MODE);
            Log(LogFile(), LOG_PLAIN, "Device with Unsupported interface [id = %d, InfId = %d, name = %s]", shownId,
                shownType, n);
        }
    }
    m_host.ShowTrayIcon();
    // The collection needs the interface and gives it back itself; with landing pages off, or for
    // other interfaces, nobody works on it and it is released at once.
    if (IsModeInterface(type) && IsLandingEnabled()) {
        StartPhoneDataCollection();
    } else {
        ReleaseInterface(id, name);
        Log(LogFile(), LOG_PLAIN, "Release device[id = %d, InfId = %d, name = %s]", shownId, shownType, n);
    }
    return 1;
}

// The text is used as a format with the id as its one argument. It may run before any phone became
// current, hence the null test on the presence. The mark is set first, so workers can see the
// phone is gone while its data are cleared. Generations start at 1 for the first phone, so
// resetting m_held to 0 names none.
void CCurrentPhone::ForgetPhone(const char* logText, QTKDeviceId id)
{
    if (m_presence) m_presence->MarkRemoved();
    m_phoneMode = MODE_NONE;
    m_currentDeviceId = QTK_NO_DEVICE_ID;
    m_held.Reset(0);
    for (CString& value : m_phoneInfo) value.Empty();
    m_interfaces.RemoveAll();
    m_strURL.Empty();
    m_strWebBrower.Empty();
    // A pending software update still needs the icon, so only its tooltip changes.
    if (m_host.HasPendingSoftwareUpdate())
        m_host.SetTrayTooltip(IDS_TIP_NOT_CONNECTED);
    else
        m_host.HideTrayIcon();
    m_host.ClearBalloon();
    Log(LogFile(), LOG_PLAIN, logText, static_cast<int>(id));
}

bool CCurrentPhone::OnDeviceRemoval(WPARAM wParam, LPARAM lParam)
{
    QTKDeviceId id = static_cast<QTKDeviceId>(wParam);
    QTKInterfaceType type = static_cast<QTKInterfaceType>(lParam);
    if (m_interfaces.IsEmpty() || id != m_currentDeviceId.load()) {
        Log(LogFile(), LOG_PLAIN, "Ignore device removal [id = %d] interface[id = %d]", static_cast<int>(id),
            static_cast<int>(type));
        return false;
    }
    // The announcement carries a type but no name, so the first record of that type goes; two
    // interfaces of one type need two removals. The name is dropped from m_held before RemoveAt
    // destroys the record that owns it.
    for (int i = 0; i < m_interfaces.GetSize(); ++i) {
        if (m_interfaces[i].type == type) {
            m_held.Drop(m_interfaces[i].name);
            m_interfaces.RemoveAt(i);
            break;
        }
    }
    Log(LogFile(), LOG_PLAIN, "Process device removal [id = %d] interface[id = %d]", static_cast<int>(id),
        static_cast<int>(type));
    // Must precede ForgetPhone, which sets the mode to MODE_NONE and would lose the match.
    if (type == InterfaceOfMode(m_phoneMode)) PostRemovalToCollection();
    if (m_interfaces.IsEmpty()) ForgetPhone("Remove device[id = %d], hide icon, clean data", id);
    return true;
}

LRESULT CCurrentPhone::OnDevicePreDisconnect(WPARAM wParam, LPARAM)
{
    QTKDeviceId id = static_cast<QTKDeviceId>(wParam);
    QTKDeviceId current = m_currentDeviceId.load();
    if (current != QTK_NO_DEVICE_ID && current != id) {
        Log(LogFile(), LOG_PLAIN, "Ignore device disconnect [id = %d]", static_cast<int>(id));
        return 0;
    }
    // While interfaces remain, their removals do the clearing. With none recorded, even when no
    // phone ever became current, this takes back the icon that pre-connect showed.
    if (!m_interfaces.IsEmpty()) return 0;
    ForgetPhone("CKvqServiceDlg::OnDevicePreDisconnect[id = %d]", id);  // a fixed text, as above
    return 0;
}
