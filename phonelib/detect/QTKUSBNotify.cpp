// The hidden device-notification window: registrations, WM_DEVICECHANGE records, boot-ROM workers, wizard.
#include "phonelib/detect/QTKUSBNotify.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKTIUSBSession.h"
#include "platform/device/DeviceApi.h"

#include <process.h>

#include <memory>
#include <new>

namespace {

// Receives Windows device-change messages in a hidden window and turns arrivals and removals into
// records for the session queue. The constructor creates the window before registering for device
// classes, since the registrations name it as their receiver. An arriving TI boot ROM takes a
// detour through a worker thread, which configures it before queuing the same kind of record.
// Messages about the hardware wizard's window only set two events. Teardown gives back the
// registrations, destroys the window and then waits for the workers.
constexpr const char* kWindowClass = "QTKUSBNotifyWindow";
constexpr int kRegisterAttempts = 3;
constexpr DWORD kRegisterRetryMs = 50;

// Needed when every class is being listened to: it narrows the messages to the classes that would
// otherwise have been registered one by one.
bool IsWatchedClass(const GUID& interfaceClass)
{
    for (const GUID* watched : qtk::kNotificationClasses)
        if (IsEqualGUID(*watched, interfaceClass)) return true;
    return false;
}

void Log(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(std::int32_t level, const char* format, ...)
{
    // Longer messages are cut to 599 characters. The finished text is logged through "%s", so a
    // percent sign inside it is not read as a format again.
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    QTKLog(QTK_NO_DEVICE_ID, level, QTK_LOGCAT_CORE, "%s", text);
}

bool RegisterWindowClassOnce()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;  // replaced per window once it knows its object
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    // A class that already exists counts as success, so a second object in the same process can
    // still create its window.
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Returns null when there is no memory. The caller owns the record until it hands it to the queue
// or to a worker.
CQTKDeviceNotification* NewRecord(std::int32_t event, std::int32_t deviceType, const GUID& cls, const char* name)
{
    auto* record = new (std::nothrow) CQTKDeviceNotification();
    if (!record) return nullptr;
    record->m_event = event;
    record->m_deviceType = deviceType;
    record->m_interfaceClass = cls;
    record->m_name = name ? name : "";
    return record;
}

}  // namespace

CQTKUSBNotify::CQTKUSBNotify()
    : m_wizardOpened(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_wizardClosed(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
    // If the class or window cannot be made, the object stays without a window: nothing is
    // registered, and DestroyWindow later returns FALSE.
    if (!RegisterWindowClassOnce()) return;
    m_hwnd =
        CreateWindowExA(0, kWindowClass, "", 0, 10, 10, 100, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!m_hwnd) return;
    // The object pointer is stored before the procedure that reads it is installed. Until then
    // messages get the default treatment.
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CQTKUSBNotify::WindowProc));
    RegisterNotification();
    ResetWizardState();
    if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetOrCreate())
        dispatcher->Register(m_hwnd, CQTKMsgDispatcher::LibraryGroup);
}

CQTKUSBNotify::~CQTKUSBNotify()
{
    UnregisterNotification();  // what the window thread could not give back
    DestroyWindow();
    JoinTIROMWorkers();
}

// Windows lets only the thread that created a window destroy it, so this belongs on that thread.
// Once the handle has been cleared, a further call does nothing.
BOOL CQTKUSBNotify::DestroyWindow()
{
    if (!m_hwnd) return FALSE;
    // The dispatcher must not post to a window handle that Windows may hand out again.
    if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetInstance())
        dispatcher->Unregister(m_hwnd, CQTKMsgDispatcher::LibraryGroup);
    // Destroying the window sends it more messages. With the pointer cleared, WindowProc leaves
    // them to the default and does not touch the object.
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    BOOL destroyed = ::DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return destroyed;
}

void CQTKUSBNotify::RegisterNotification()
{
    bool missing = false;
    for (std::size_t slot = 0; slot < qtk::kNotificationClassCount; ++slot) {
        // Filled slots are skipped, so calling again retries only the missing classes. A class
        // gets three attempts with 50 ms between them, which adds at most 100 ms of sleep per
        // class.
        for (int attempt = 1; !m_slots[slot] && attempt <= kRegisterAttempts; ++attempt) {
            m_slots[slot] = RegisterFor(*qtk::kNotificationClasses[slot], DEVICE_NOTIFY_WINDOW_HANDLE);
            if (m_slots[slot]) break;
            Log(QTK_LOG_NORMAL, "CQTKUSBNotify::RegisterNotification - Failed. Error = (%lu)", GetLastError());
            if (attempt < kRegisterAttempts) Sleep(kRegisterRetryMs);
        }
        missing = missing || !m_slots[slot];
    }
    // A class left out would never see its phones go: their sessions would outlive them.
    if (missing) ListenToAllClasses();
}

void CQTKUSBNotify::ListenToAllClasses()
{
    // The all-classes flag makes Windows ignore the class GUID, so an empty one will do.
    HDEVNOTIFY all = RegisterFor(GUID{}, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    // On failure the single-class registrations that did succeed are kept, so their devices are
    // still noticed.
    if (!all) {
        Log(QTK_LOG_ERROR, "CQTKUSBNotify::RegisterNotification - Failed for all classes. Error = (%lu)",
            GetLastError());
        return;
    }
    // One registration or the other: both would bring each change twice.
    UnregisterNotification();
    m_slots[kAllClassesSlot] = all;
    m_allClasses = true;
    Log(QTK_LOG_WARNING, "CQTKUSBNotify::RegisterNotification - Watching every interface class");
}

HDEVNOTIFY CQTKUSBNotify::RegisterFor(const GUID& interfaceClass, DWORD flags)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return platform::device::Api().RegisterDeviceNotificationA(m_hwnd, &filter, flags);
}

void CQTKUSBNotify::UnregisterNotification()
{
    for (HDEVNOTIFY& slot : m_slots) {
        // Up to three attempts without a pause. Empty slots are skipped, so the function can be
        // called repeatedly, as the destructor does.
        for (int attempt = 1; slot && attempt <= kRegisterAttempts; ++attempt) {
            if (platform::device::Api().UnregisterDeviceNotification(slot))
                slot = nullptr;
            else
                Log(QTK_LOG_NORMAL, "CQTKUSBNotify::UnregisterNotification - Failed. Error = (%lu)", GetLastError());
        }
        // A registration that would not go stays in its slot, for the next call to give back.
    }
    // The flag follows the slot: while the all-classes registration is still alive, its messages
    // must go on being filtered.
    if (!m_slots[kAllClassesSlot]) m_allClasses = false;
}

int CQTKUSBNotify::GetRegisteredSlotCount() const
{
    int count = 0;
    for (HDEVNOTIFY slot : m_slots) count += slot ? 1 : 0;
    return count;
}

LRESULT CALLBACK CQTKUSBNotify::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CQTKUSBNotify*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // No object is attached before the constructor stores it or after DestroyWindow clears it.
    if (!self) return DefWindowProcA(hwnd, message, wParam, lParam);
    try {
        // Exceptions stop here because they must not pass through the Windows code that calls a
        // window procedure.
        return self->OnMessage(message, wParam, lParam);
    } catch (...) {
        Log(QTK_LOG_ERROR, "CQTKUSBNotify::WindowProc - Exception");
        return 0;
    }
}

LRESULT CQTKUSBNotify::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) return OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));
    if (message == WM_FOUND_NEW_HARDWARE_WINDOW_CREATED) return OnWizardCreated(wParam, lParam);
    if (message == WM_FOUND_NEW_HARDWARE_WINDOW_DESTROYED) return OnWizardDestroyed(wParam, lParam);
    // WM_CLOSE, WM_TIMER, WM_DESTROY and the library's other group messages take the default.
    return DefWindowProcA(m_hwnd, message, wParam, lParam);
}

BOOL CQTKUSBNotify::OnDeviceChange(UINT event, DWORD_PTR data)
{
    if (!data) return TRUE;
    Log(QTK_LOG_NORMAL, "CQTKUSBNotify::OnDeviceChange - WM_DEVICECHANGE");
    if (event == DBT_DEVNODES_CHANGED) {
        Log(QTK_LOG_NORMAL, "CQTKUSBNotify::OnDeviceChange - DBT_DEVNODES_CHANGED");
        return TRUE;
    }
    // Of the device events only a completed arrival or removal leads to a record. Queries and
    // pending removals are answered with TRUE, which raises no objection.
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return TRUE;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    CQTKDeviceNotification* record = nullptr;
    // The common header tells which structure really follows, so the type must be checked before
    // the cast.
    if (header->dbch_devicetype == DBT_DEVTYP_PORT) {
        const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_A*>(header);
        record = NewRecord(static_cast<std::int32_t>(event), DBT_DEVTYP_PORT, GUID{}, port->dbcp_name);
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* intf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
        // Applies only in all-classes mode; otherwise Windows already delivers just the registered
        // classes.
        if (m_allClasses && !IsWatchedClass(intf->dbcc_classguid)) return TRUE;
        // The boot-ROM path is for arrivals alone. A removal of the same device goes into the
        // queue like any other.
        if (event == DBT_DEVICEARRIVAL && HandleTIROMArrival(intf)) return TRUE;
        record = NewRecord(static_cast<std::int32_t>(event), DBT_DEVTYP_DEVICEINTERFACE, intf->dbcc_classguid,
                           intf->dbcc_name);
    } else {
        return TRUE;  // volumes, handles
    }
    if (!record) {
        Log(QTK_LOG_NORMAL, "CQTKUSBNotify::OnDeviceChange - No memory");
        return TRUE;
    }
    Log(QTK_LOG_NORMAL, "CQTKUSBNotify::OnDeviceChange - Adding device to the queue");
    // The record belongs to the queue from here on and is not used again.
    CQTKSession::QueueDeviceNotification(record);
    return TRUE;
}

// True means that the arrival needs nothing more from the caller, whether it was given to a worker
// or dropped. False lets OnDeviceChange queue it as an ordinary device.
bool CQTKUSBNotify::HandleTIROMArrival(const DEV_BROADCAST_DEVICEINTERFACE_A* data)
{
    CString link(data->dbcc_name);
    if (!CQTKUSBUtilities::IsTIBootROMDevice(link)) return false;
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || !mgr->IsBlankFlashTIROMEnabled())
        return true;  // dropped without a trace, as the boot ROM is only served on request
    CQTKDeviceNotification* record = NewRecord(DBT_DEVICEARRIVAL, static_cast<std::int32_t>(data->dbcc_devicetype),
                                               data->dbcc_classguid, data->dbcc_name);
    if (!record) {
        Log(QTK_LOG_NORMAL, "CQTKUSBNotify::OnDeviceChange - No memory");
        return false;
    }
    StartTIROMWorker(record);
    return true;
}

void CQTKUSBNotify::StartTIROMWorker(CQTKDeviceNotification* record)
{
    // A started thread takes over the record; if none starts, it is deleted here. The work is put
    // on its own thread so that the window's message handling does not wait for the device to be
    // configured.
    uintptr_t thread = _beginthreadex(nullptr, 0, &CQTKUSBNotify::SetConfigurationTIROM, record, 0, nullptr);
    if (!thread) {
        delete record;
        return;
    }
    {
        CQTKSingleLock lock(m_workerLock);
        // Forget the workers that have ended; the rest are joined when the window goes.
        std::erase_if(m_workers,
                      [](const UniqueHandle& h) { return WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0; });
        m_workers.emplace_back(reinterpret_cast<HANDLE>(thread));
    }
    Sleep(0);
}

void CQTKUSBNotify::JoinTIROMWorkers()
{
    const DWORD wait = CQTKSupervisor::GetTerminateWaitMs();
    CQTKSingleLock lock(m_workerLock);
    // The time limit applies to each worker separately, so three stuck workers can take three
    // times as long. Clearing the list closes the handles but does not end a thread that is still
    // running.
    for (const UniqueHandle& worker : m_workers) WaitForSingleObject(worker.get(), wait);
    m_workers.clear();
}

unsigned __stdcall CQTKUSBNotify::SetConfigurationTIROM(void* arg)
{
    // Owns the record from the first line, so each return without queuing deletes it.
    std::unique_ptr<CQTKDeviceNotification> record(static_cast<CQTKDeviceNotification*>(arg));
    if (!CQTKSupervisor::OnThreadEntrance(nullptr))
        return 0;  // the library is stopping: nothing is configured or queued
    unsigned exitCode = 0;
    std::unique_ptr<CQTKTIUSBSession> session(new (std::nothrow) CQTKTIUSBSession());
    if (session) {
        if (session->SetConfigurationForTIROM(record->m_name)) {
            // Only a configured device is announced. The record is released to the queue, so the
            // smart pointer no longer deletes it.
            CQTKSession::QueueDeviceNotification(record.release());
            exitCode = 1;
        } else {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKUSBNotify::SetConfigurationTIROM - Failed to config");
        }
    }
    // The session is destroyed before the thread reports its exit, so its cleanup still runs while
    // the supervisor counts the thread as active.
    session.reset();
    CQTKSupervisor::OnThreadExit();
    return exitCode;
}

LRESULT CQTKUSBNotify::OnWizardCreated(WPARAM, LPARAM lParam)
{
    HWND wizard = reinterpret_cast<HWND>(lParam);
    // The handle comes from a message and its window may already be gone, so it is checked before
    // its title is read.
    if (!wizard || !IsWindow(wizard)) return 1;
    char title[256] = {};
    GetWindowTextA(wizard, title, sizeof(title));
    // The whole title must match, ignoring case. The window is remembered before the event is set,
    // so whoever wakes up can already find it.
    if (lstrcmpiA(title, "Found New Hardware Wizard") == 0) {
        m_wizardWnd = wizard;
        SetEvent(m_wizardOpened.get());
    }
    return 1;
}

LRESULT CQTKUSBNotify::OnWizardDestroyed(WPARAM, LPARAM lParam)
{
    // Only the remembered wizard counts, so other windows closing do not set the event. The handle
    // is kept until ResetWizardState clears it.
    if (m_wizardWnd && reinterpret_cast<HWND>(lParam) == m_wizardWnd) SetEvent(m_wizardClosed.get());
    return 1;
}

void CQTKUSBNotify::ResetWizardState()
{
    // Both events stay set until a wait consumes them, so one left over from an earlier wizard
    // would pass for the next. Clearing the window as well makes OnWizardDestroyed ignore the old
    // one.
    ResetEvent(m_wizardOpened.get());
    ResetEvent(m_wizardClosed.get());
    m_wizardWnd = nullptr;
}
