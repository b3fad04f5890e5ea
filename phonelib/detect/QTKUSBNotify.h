// CQTKUSBNotify: the library's hidden window that turns device broadcasts into device-queue records.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/core/QTKLock.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>
#include <dbt.h>

#include <vector>

// A plain hidden top-level window (no class library here). It lives on the session manager's
// notification-window thread, which creates it, pumps its messages and deletes it.
class CQTKUSBNotify {
public:
    static constexpr int kSlotCount = 25;

    // Creates the window, registers it for the watched interface classes and with the dispatcher's
    // library group. GetSafeHwnd is none when the window could not be created.
    CQTKUSBNotify();
    CQTKUSBNotify(const CQTKUSBNotify&) = delete;
    CQTKUSBNotify& operator=(const CQTKUSBNotify&) = delete;
    // Destroys the window if still there and waits (bounded) for the boot-ROM workers it started.
    virtual ~CQTKUSBNotify();

    HWND GetSafeHwnd() const { return m_hwnd; }
    BOOL DestroyWindow();

    // Each watched class, retried a few times; when one stays refused, every interface class instead
    // (the watched ones are kept, the rest dropped).
    void RegisterNotification();
    // Gives back every filled slot, retried; a slot whose registration will not go is kept.
    void UnregisterNotification();
    int GetRegisteredSlotCount() const;

    // The WM_DEVICECHANGE handler; always TRUE.
    BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    // True when the arrival was dealt with here (queued later by a worker, or dropped).
    bool HandleTIROMArrival(const DEV_BROADCAST_DEVICEINTERFACE_A* data);
    // The boot-ROM worker: configures the device, then queues the record; 1 configured, 0 not.
    static unsigned __stdcall SetConfigurationTIROM(void* record);

    LRESULT OnWizardCreated(WPARAM wParam, LPARAM lParam);
    LRESULT OnWizardDestroyed(WPARAM wParam, LPARAM lParam);
    void ResetWizardState();
    HANDLE GetWizardOpenedEvent() const { return m_wizardOpened.get(); }
    HANDLE GetWizardClosedEvent() const { return m_wizardClosed.get(); }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ListenToAllClasses();
    HDEVNOTIFY RegisterFor(const GUID& interfaceClass, DWORD flags);
    void StartTIROMWorker(CQTKDeviceNotification* record);
    void JoinTIROMWorkers();

    UniqueHandle m_wizardOpened;
    UniqueHandle m_wizardClosed;
    static constexpr int kAllClassesSlot = kSlotCount - 1;
    HDEVNOTIFY m_slots[kSlotCount] = {};
    bool m_allClasses = false;  // one registration for every interface class holds the last slot
    HWND m_wizardWnd = nullptr;
    HWND m_hwnd = nullptr;
    CQTKCriticalSection m_workerLock;
    std::vector<UniqueHandle> m_workers;  // boot-ROM workers, joined by the destructor
};
