// CQTKUSBConfigMgr: configuration questions, AUTO_SWITCH sequences, switches and switch events.
#include "phonelib/detect/QTKUSBConfigMgr.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/log/LogText.h"

#include <iterator>

// Answers what a configuration or interface name means by fixed lists and settings, and moves a
// phone to another configuration. Settings text becomes a request of mode, interface type and
// targets; SwitchUSBConfig tries its targets through SwitchDevice, which holds the session busy
// during one switch. Target 0 goes out as a flash command, while other targets go through one or
// more interfaces to SwitchInterface. The events kept by link under the lock connect a waiting
// switch with the code that sees the interface leave.
const char* const CQTKUSBConfigMgr::kFlashModeStatus = "Switching the device into flash mode";

namespace {

constexpr int kMaxSequenceNumbers = 19;
constexpr std::uint32_t kTargetListEnd = 255;

bool IsOneOf(const CString& text, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (text == name) return true;
    return false;
}

// A number from the settings, where 0 is both the default and the answer for an empty key. Callers
// can therefore test for "set" by comparing with 0.
int IniInt(const char* section, const CString& key)
{
    int value = 0;
    if (key.IsEmpty()) return 0;
    CQTKSettings::GetIntWithDefault(section, key, &value, value);
    return value;
}

// The format must hold exactly one %s, as the text is the only argument passed on.
void LogSwitch(std::int32_t level, const char* format, const CString& text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, format, static_cast<const char*>(text));
}

// The switch-kind key of AUTO_SWITCH for an interface type; empty for types without one.
const char* SwitchKindName(QTKInterfaceType type)
{
    switch (type) {
        case QTK_INTF_COMMUNICATION:
            return "MDM";
        case QTK_INTF_MSD:
            return "MSD";
        case QTK_INTF_MTP:
            return "MTP";
        case QTK_INTF_PTP:
            return "PTP";
        default:
            return "";
    }
}

bool SwitchSuppressed(CQTKSession& session, std::int32_t switchMode)
{
    // Switch mode 0 suppresses every kind of session. The later tests concern modem sessions only,
    // so another session with a nonzero mode is never suppressed.
    if (switchMode == 0) return true;
    if (session.GetSessionType() != QTK_SESSION_MODEM) return false;
    int kind = session.GetModemKind();
    if (kind == QTK_MODEM_KIND_ORRIK || kind == QTK_MODEM_KIND_VELMO) return true;
    if (switchMode == QTK_SWITCH_ALLOW_EXCEPT_MODEM) return true;
    // With this mode a modem is held back only when its PID has a nonzero number in DIAG_CMD; any
    // mode that reaches this line and is not this one allows the switch.
    return switchMode == QTK_SWITCH_ALLOW_MODEM_UNLESS_DIAG && IniInt("DIAG_CMD", session.GetPID()) != 0;
}

// Reads the first AUTO_SWITCH key that exists among "pid.product", "pid" and the switch-kind name.
bool ReadSequence(CQTKSession& session, QTKInterfaceType type, CString& value)
{
    const CString pid = session.GetPID();
    // Ordered from the most specific key to the most general. For PID "1234" and product "X" the
    // lookups are "1234.X", then "1234", then for example "MTP"; the first that is found hides the
    // others.
    const CString keys[] = {pid + "." + session.GetProductString(), pid, SwitchKindName(type)};
    for (const CString& key : keys)
        if (!key.IsEmpty() && CQTKSettings::GetString("AUTO_SWITCH", key, value) == QTK_OK) return true;
    return false;
}

}  // namespace

CQTKUSBConfigMgr* CQTKUSBConfigMgr::GetInstance()
{
    static CQTKUSBConfigMgr instance;
    return &instance;
}

bool CQTKUSBConfigMgr::CheckingDual(const QTKDeviceSessionInfo& info)
{
    // The configuration name is asked before the product ID, and either is enough. Any positive
    // DUAL_MODE number counts here, whereas IsDualModemConfig accepts only 2 and 4.
    if (IniInt("DUAL_MODE", info.configuration) > 0 ||
        IsOneOf(info.configuration,
                {"Corvalin CDC Configuration", "Modem + CONFIG 8 Configuration", "Corvalin DCM-MCPC"})) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CheckingDual - Dual config string.");
        return true;
    }
    if (IniInt("DUAL_MODE", info.productId) >= 1) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CheckingDual - Dual PID.");
        return true;
    }
    return false;
}

// Narrower than CheckingDual: the product ID is not consulted, and a configuration with DUAL_MODE
// 1 or 3 is dual there but not here, unless its name is in the list.
bool CQTKUSBConfigMgr::IsDualModemConfig(const QTKDeviceSessionInfo& info)
{
    int mode = IniInt("DUAL_MODE", info.configuration);
    if (IsOneOf(info.configuration,
                {"Corvalin CDC Configuration", "Corvalin DCM-MCPC", "Modem + CONFIG 8 Configuration"}) ||
        mode == 2 || mode == 4) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CheckingDual - Dual MDM config string.");
        return true;
    }
    return false;
}

bool CQTKUSBConfigMgr::IsDualConfigDevice(const CString& configuration)
{
    // The setting must be exactly 1; any other number leaves the answer to the three names.
    return IsOneOf(configuration,
                   {"TCMD+MCU logging+DSP logging", "Modem + CONFIG 8 Configuration", "MCU Logging+test cmd+accy"}) ||
           IniInt("R9V_CONFIG_DEVICE", configuration) == 1;
}

bool CQTKUSBConfigMgr::IsFlashInterface(const CString& name)
{
    // The listed names must match in full, but the last test compares only the first 13
    // characters, so "Corvalin Boot 2" is a flash interface as well. "Secure Corvalin Boot" begins
    // differently and needs its own entry.
    return IsOneOf(name, {"Corvalin Flash", "Corvalin Xrq AP Flash", "Corvalin Vestrum OS",
                          "Corvalin Vestrum Filesystem", "Secure Corvalin Flash", "Secure Corvalin Boot", "FLASHBVY",
                          "Corvalin AP Flash", "Corvalin BP Flash", "Corvalin AP Filesystem", "pbi", "Freescale Flash",
                          "Secure Corvalin AP Flash"}) ||
           name.Left(13) == "Corvalin Boot";
}

bool CQTKUSBConfigMgr::IsATInterface(const CString& name)
{
    return IsOneOf(name, {"Corvalin AT Comm Interface", "Corvalin Communication Interface"});
}

int CQTKUSBConfigMgr::GetTargetForInterface(const CString& name)
{
    if (IsFlashInterface(name)) return 0;
    if (name == "Corvalin DSP Logger") return 3;
    if (IsOneOf(name, {"Corvalin MCU Data Logger", "Corvalin Test Command"})) return 8;
    return -1;
}

void CQTKUSBConfigMgr::GetAutoSwitchSequence(QTKInterfaceType type, CQTKSession* session, CQTKSwitchRequest& request)
{
    // Cleared before anything can return, so a null session or a missing key leaves an empty
    // request and not the values of an earlier call.
    request.mode = 0;
    request.param = 0;
    request.targets.RemoveAll();
    if (!session) return;
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    std::int32_t switchMode = mgr ? mgr->GetSwitchMode(session->GetDeviceId()) : 0;
    // Suppression only keeps the mode at 0; the parameter and targets are still read.
    // SwitchThroughInterfaces depends on this, as it asks for the parameter alone.
    bool suppressed = SwitchSuppressed(*session, switchMode);

    CString value;
    if (!ReadSequence(*session, type, value)) return;
    LogSwitch(QTK_LOG_ERROR, "|SWITCH| - sop = (%s)", value);

    // Mode and parameter are known by their place, so an empty one counts as 0 ("1,,8" is mode 1, any
    // interface, target 8); an empty target is none, never the flash target 0.
    int numbers[kMaxSequenceNumbers] = {};
    int count = 0;
    value.Trim();
    // At most 19 numbers are kept, that is mode, parameter and 17 targets. The field counter
    // advances for empty pieces too, while count advances only for stored numbers, so "1,0,,8"
    // gives count 3 and the single target 8.
    for (int start = 0, field = 0; count < kMaxSequenceNumbers && !value.IsEmpty(); ++field) {
        const int comma = value.Find(',', start);
        CString piece = comma < 0 ? value.Mid(start) : value.Mid(start, comma - start);
        // Trim changes the piece itself, so the conversion sees it without blanks. The first two
        // fields are stored even when empty, which keeps their indexes fixed.
        if (!piece.Trim().IsEmpty() || field < 2) numbers[count++] = CQTKSettings::ToInt(piece);
        if (comma < 0) break;
        start = comma + 1;
    }
    if (count == 0) return;
    if (!suppressed) request.mode = numbers[0];
    if (count < 2) return;
    request.param = numbers[1];
    // 255 ends the list early: "1,6,8,255,3" gives mode 1, parameter 6 and only target 8. With
    // fewer than three numbers there are no targets.
    for (int i = 2; i < count && static_cast<std::uint32_t>(numbers[i]) != kTargetListEnd; ++i)
        request.targets.Add(static_cast<DWORD>(numbers[i]));
}

QTKResultCode CQTKUSBConfigMgr::SwitchUSBConfig(CQTKSession* session, const CQTKSwitchRequest& request)
{
    if (request.mode == 0) return QTK_ERR_NO_SWITCH;
    if (request.mode == 2) return QTK_ERR_SWITCH_MODE_2;
    if (request.mode != 1) return QTK_ERR_SWITCH_FAILED;
    // This value stands when the target list is empty. Otherwise the result is that of the first
    // target that succeeds, or of the last one tried.
    QTKResultCode result = QTK_ERR_SWITCH_FAILED;
    for (int i = 0; i < request.targets.GetSize(); ++i) {
        result = SwitchDevice(static_cast<int>(request.targets[i]), session, request.param);
        if (result == QTK_OK) break;
    }
    return result;
}

QTKResultCode CQTKUSBConfigMgr::SwitchDevice(int target, CQTKSession* session, QTKInterfaceType type)
{
    if (!session) return QTK_ERR_SWITCH_FAILED;
    // One step: two callers that both saw the session idle would switch it twice.
    if (!session->TrySetBusy()) return QTK_ERR_DEVICE_BUSY;
    QTKResultCode result = QTK_ERR_SWITCH_FAILED;
    if (target == 0) {
        // The message carries the text's address, not the text, so the text must outlive the
        // posting; the constant has static lifetime.
        if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetInstance())
            dispatcher->PostNotification(WM_QTK_DISPLAY_STATUS, reinterpret_cast<WPARAM>(kFlashModeStatus),
                                         session->GetDeviceId());
        Sleep(1);
        // A nonzero AND_FLASH number for the PID selects the variant that closes the session's
        // other interface handles first.
        result = IniInt("AND_FLASH", session->GetPID()) != 0 ? FlashThroughTestCommand(session)
                                                             : session->SendFlashCommand();
    } else {
        result = SwitchThroughInterfaces(target, session, type);
    }
    // Every path that took the busy mark comes through here; a return placed between the two would
    // leave the session refusing later switches.
    session->ClearBusy();
    return result;
}

QTKResultCode CQTKUSBConfigMgr::SwitchThroughInterfaces(int target, CQTKSession* session, QTKInterfaceType type)
{
    // Without a type from the caller, the parameter of the PID's own sequence is used. No
    // switch-kind key applies to an undefined type, so only the two PID keys are tried.
    if (type == QTK_INTF_UNDEFINED) {
        CQTKSwitchRequest request;
        GetAutoSwitchSequence(QTK_INTF_UNDEFINED, session, request);
        type = request.param;
    }
    if (type != QTK_INTF_UNDEFINED) {
        CQTKInterfaceInfo info;
        if (session->GetInterfaceByType(type, info) != 0) return QTK_ERR_SWITCH_FAILED;
        return SwitchThrough(target, *session, info);
    }
    // Still undefined means no preference: each interface is tried in turn until one accepts the
    // switch. A failed listing returns its own code, and an empty list ends as a failed switch.
    CQTKInterfaceInfoArray all;
    if (int r = session->GetAllInterface(all); r != 0) return r;
    QTKResultCode result = QTK_ERR_SWITCH_FAILED;
    for (int i = 0; i < all.GetSize(); ++i) {
        result = SwitchThrough(target, *session, all[i]);
        if (result == QTK_OK) break;
    }
    return result;
}

QTKResultCode CQTKUSBConfigMgr::SwitchThrough(int target, CQTKSession& session, const CQTKInterfaceInfo& info)
{
    const bool modem = info.m_interfaceType == QTK_INTF_COMMUNICATION || info.m_interfaceType == QTK_INTF_AT_COMM;
    // The result of the test is not used; the switch request follows either way.
    if (modem && !CQTKUSBUtilities::IsModemFilterEnabled("cvlmodem", info.m_symbolicLink))
        session.TestModem(info.m_handle);
    return SwitchInterface(target, info.m_symbolicLink, info.m_interfaceType, info.m_handle);
}

QTKResultCode CQTKUSBConfigMgr::FlashThroughTestCommand(CQTKSession* session)
{
    // Closes the handles in two stages. The first test-command interface keeps its handle until
    // the flash command has been sent, while other open handles, including those of further
    // test-command interfaces, are closed before it.
    CQTKInterfaceInfoArray all;
    session->GetAllInterface(all);
    int testCommand = -1;
    for (int i = 0; i < all.GetSize(); ++i) {
        if (all[i].m_interfaceType == QTK_INTF_TEST_COMMAND && testCommand < 0)
            testCommand = i;
        else if (all[i].m_handle != QTK_INVALID_HANDLE)
            session->CloseInterfaceHandle(all[i]);
    }
    QTKResultCode result = session->SendFlashCommand();
    if (testCommand >= 0) session->CloseInterfaceHandle(all[testCommand]);
    return result;
}

HANDLE CQTKUSBConfigMgr::RegisterSwitchEvent(const CString& link)
{
    CQTKSingleLock lock(m_lock);
    // The map owns the event and reuses it for later switches on the same link, so the caller must
    // not close the returned handle.
    UniqueHandle& event = m_events[link];
    if (!event) event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!event) {
        // Taking the empty entry out keeps SignalSwitchEvent from finding a link without an event.
        // The reference is dead after this line.
        m_events.erase(link);
        LogSwitch(QTK_LOG_ERROR, "|SWITCH| - NULL switch event for %s", platform::LogText(link));
        return nullptr;
    }
    // An event left set by an earlier departure would end the next wait at once.
    ResetEvent(event.get());
    LogSwitch(QTK_LOG_ERROR, "|SWITCH| - Registered switch event for %s", platform::LogText(link));
    return event.get();
}

void CQTKUSBConfigMgr::SignalSwitchEvent(const CString& link)
{
    // The same lock as in registration, so an entry cannot be added or removed between the lookup
    // and SetEvent. A link nobody registered is ignored.
    CQTKSingleLock lock(m_lock);
    auto it = m_events.find(link);
    if (it == m_events.end()) return;
    LogSwitch(QTK_LOG_ERROR, "|SWITCH| - Signaled switch event for %s", platform::LogText(link));
    SetEvent(it->second.get());
}
