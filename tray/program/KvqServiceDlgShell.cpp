// CKvqServiceDlg and Windows: the shell hook, device notifications of its own window, and the
// suppression of the device-action prompt for the maker's Android phones.
#include "tray/program/KvqServiceDlg.h"

#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"
#include "platform/win/OsVersion.h"
#include "tray/DeviceActionPrompt.h"

#include <dbt.h>

#include <cstddef>
#include <cstring>

// Keeps Windows' device-action prompt away when one of the listed Android phones is plugged in.
// OnDeviceChange filters the notifications for the maker's vendor id, and OnInterfaceArrival
// compares the product id with the routing table and sets m_androidMtp. OnShellWindowCreated
// closes a prompt only while that flag is set. Both registrations must be made first, since they
// bring in the device and window events.
void CKvqServiceDlg::RegisterShellHook()
{
    m_shellHookMessage = RegisterWindowMessageA("SHELLHOOK");
    m_shellHookRegistered = RegisterShellHookWindow(m_hWnd) != FALSE;
    if (!m_shellHookRegistered) m_earlyFailures.push_back(" Register window shell hook failed");
}

void CKvqServiceDlg::RegisterDeviceNotifications(const GUID& interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    // The returned handle is kept in m_notifications because it is what ends the registration
    // later.
    HDEVNOTIFY registration =
        platform::device::Api().RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration)
        m_notifications.push_back(registration);
    else
        m_earlyFailures.push_back("Registeration failed!");
}

LRESULT CKvqServiceDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam)
{
    auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // The type and size are checked before the cast: other device records share only the header,
    // and a shorter one would be read past its end.
    if ((wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) || !header ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A))
        return TRUE;
    auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
    // The name runs to the end of the record, which need not hold its terminator.
    size_t room = header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // With dbch_size 128 and the name at offset 28, at most 100 characters are read, whether or
    // not a terminator is found.
    CString link(record->dbcc_name, static_cast<int>(strnlen(record->dbcc_name, room)));
    // The searches for "vid_", "mi_03" and "pid_" are case-sensitive, so the link is brought to
    // lower case first. The vendor id in m_env must be lower case too.
    link.MakeLower();
    if (link.Find("vid_" + m_env.makerUsbVendorId) < 0) return TRUE;
    if (wParam == DBT_DEVICEARRIVAL)
        OnInterfaceArrival(link);
    else
        m_androidMtp = FALSE;
    return TRUE;
}

void CKvqServiceDlg::OnInterfaceArrival(const CString& link)
{
    if (link.IsEmpty()) return;
    // The link carries the phone's USB serial number.
    Log(m_pLog.get(), LOG_PLAIN, "symbolic link is %s", platform::LogText(link).GetString());
    // The link of this interface is kept for DismissDeviceActionDialog, which needs it on Windows
    // before Vista.
    if (link.Find("mi_03") >= 0) {
        m_strMtpLink = link;
        Log(m_pLog.get(), LOG_PLAIN, " Capture the dbcc mi03");
    }
    CString quorla, tornel;
    CRoutingTable table(m_pLog.get(), m_env);
    if (!table.IsLoaded()) {
        LogAlways(m_pLog.get(), LOG_PLAIN, "Failed to InitializeXMLDocument");
    } else {
        if (!table.GetQuorlaComposite(quorla) || quorla.IsEmpty())
            LogAlways(m_pLog.get(), LOG_PLAIN, "Failed to get pid of quorla mtp");
        if (!table.GetTornelComposite(tornel) || tornel.IsEmpty())
            LogAlways(m_pLog.get(), LOG_PLAIN, "Failed to get pid of tornel mtp");
    }
    int at = link.Find("pid_");
    // Takes the four characters after "pid_": "pid_12ab&mi_03" gives "12ab".
    CString pid = at >= 0 ? link.Mid(at + 4, 4) : CString();
    // The test for an empty pid matters because Find would report an empty text as found. Lists
    // that could not be read are empty and match nothing. Each arrival sets the flag anew.
    m_androidMtp = !pid.IsEmpty() && (quorla.Find(pid) >= 0 || tornel.Find(pid) >= 0);
}

void CKvqServiceDlg::OnShellWindowCreated(HWND window)
{
    if (!m_androidMtp) {
        Log(m_pLog.get(), LOG_PLAIN, "Shell HOOK, not expected Android phone model");
        return;
    }
    // GetWindowTextA is told 260, which includes the terminator, so a longer title is cut and
    // always ends inside the buffer.
    char title[261] = {};
    if (!IsWindow(window) || GetWindowTextA(window, title, 260) <= 0) return;
    bool vista = platform::IsVistaOrLater();
    if (!IsDeviceActionPromptTitle(title, vista)) return;
    // From Vista on the window is asked to close by a posted message, so a busy window of another
    // process does not hold up the dialog.
    if (vista)
        ::PostMessageA(window, WM_CLOSE, 0, 0);
    else
        DismissDeviceActionDialog(window, m_strMtpLink, m_pLog.get(), m_env);
}
