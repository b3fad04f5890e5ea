// CKzumServiceDlg, the update manager of registered phones: the registered-device list, the periodic
// check pass and the check of a newly registered phone (each on a thread of its own), the reminder
// lists and texts, and the phone software-update application and .NET Framework installation.
// Despite its name it is not a window.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/afx/AfxSync.h"
#include "platform/afx/WorkerThread.h"
#include "platform/win/UniqueHandle.h"
#include "tray/AppLog.h"
#include "update/RegisteredDevice.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateHost.h"
#include "update/UpdateMessages.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

enum DeviceCheckKind {
    DEVICE_CHECK_PASS_ENDED = 0,         // the periodic pass over all devices ended
    DEVICE_CHECK_NEW_DEVICE_ENDED = 1,   // the check of a newly registered device ended
    DEVICE_CHECK_REGISTRATION_ONLY = 2,  // a registration ended without a check
};

// The three flags of SetFlag and Flag, each kept in section General Option of Halvane.ini.
enum KzumFlag {
    KZUM_FLAG_DEVICE_REGISTERED = 0,  // KzumDeviceRegistered: a phone was registered on this PC
    KZUM_FLAG_HAVE_NEW_SW = 1,        // KzumHaveNewSW: a registered phone has new software
    KZUM_FLAG_REMIND = 2,             // KzumRemindFlag: 1 while reminders are on
};

class CKzumServiceDlg {
public:
    CKzumServiceDlg(IUpdateHost* host, CAppLog* log, const UpdateEnvironment& env);
    // Stops both threads (their waits end at once) and joins them before anything is freed.
    virtual ~CKzumServiceDlg();
    CKzumServiceDlg(const CKzumServiceDlg&) = delete;
    CKzumServiceDlg& operator=(const CKzumServiceDlg&) = delete;

    // The list. The main dialog's thread reloads only while no pass or registration holds the check
    // lock; otherwise it keeps what the worker keeps current, and never waits for a pass.
    void ClearDeviceList();
    BOOL ReadDeviceListFromFile();
    BOOL ReloadDeviceListForUi();
    int DeviceCount();
    int AllRemindCount();
    int TodayRemindCount();
    // Whether the all-devices remind list names the phone.
    BOOL IsInAllRemindList(const CString& serial);

    BOOL NeedWarrantyCheck(const RegisteredDevice& record);
    BOOL RemindToday(const RegisteredDevice& record);
    void UpdateCheckRemindDate(RegisteredDevice* record, BOOL setCheckDate, BOOL setRemindDate);
    BOOL UpdateRegRecord(RegisteredDevice& record);
    void NewSoftwareCheck(RegisteredDevice& record);
    DWORD StartBackgndCheckThread();

    // A KzumFlag's value, as read at construction or last set (any thread); 0 for any other type.
    DWORD Flag(int type) const;
    // Sets a KzumFlag and writes it to Halvane.ini; any other type does nothing.
    void SetFlag(int type, DWORD value);
    void BuildRemindBalloonText(CString& text);
    void BuildRemindDialogText(CString& text);

    // From the start of a pass's device loop or of a newly registered phone's check until the main
    // dialog has shown its end (CheckEndShown); no pass starts meanwhile. Any thread.
    BOOL IsCheckRunning() const;
    void CheckEndShown();
    // The main dialog's thread: the reminder balloon was shown; its click takes it once.
    void NoteRemindBalloonShown();
    BOOL TakeRemindBalloonShown();
    // The main dialog's thread: the software-update application was started, so the list file is read
    // again whenever the tray menu opens, until no phone is left to remind.
    void SetNeedCheckFile(BOOL need);
    BOOL NeedCheckFile() const;

    // The registration data of the connected phone, whole, from the main dialog's thread: they become
    // ready for the registration thread. FALSE while earlier ones are ready, waiting for or in their
    // registration, which alone reads them then.
    BOOL SetConnectedDevice(const ConnectedDeviceInfo& device);
    // Any thread: data are ready and their registration has not ended yet.
    BOOL IsDeviceDataReady() const;
    BOOL IsDeviceRegistered(const CString& serial);
    BOOL RegisterDevice();
    BOOL UpdateTheDeviceInformation();
    BOOL IsDotNetInstalled();

    // The two threads, started by the main dialog; FALSE when the thread is still running or cannot
    // be created. Their bodies are StartCheckThread and RegisterDeviceThread.
    BOOL BeginCheckThread();
    BOOL BeginRegisterDeviceThread();
    DWORD StartCheckThread();
    DWORD RegisterDeviceThread();

    // The kind of a WM_FINISH_CHECK_DEVICE whose cookie is waiting; false for any other message.
    bool TakeFinish(LPARAM cookie, int& kind);

    // The phone software-update application and the .NET Framework (main dialog's thread).
    BOOL GetZupdPath(CString& path);
    BOOL IsZupdRunning(const CString& path);
    BOOL StartZupdApplication();
    CString GetZupdDownloadUrl();
    BOOL IsWindows2000();
    BOOL InstallDotNet();

private:
    BOOL Retry3(const std::function<BOOL()>& attempt);
    bool Stopping() const;
    // Waits the pause between two devices of a pass; false when the manager is stopping.
    bool PauseBeforeNextCheck();
    void PostFinish(int kind);
    void ArmDotNetTimerOnce();
    void ApplyNewSoftware(RegisteredDevice& record);
    void ApplyNoNewSoftware(RegisteredDevice& record);
    BOOL WaitForZupd(UniqueHandle process);

    // Flags shared with the main dialog (plain values written by one thread, read by another).
    std::atomic<BOOL> m_bDeviceDataReady{FALSE};
    CAppLog* m_pLog;
    HWND m_hOwnerWnd;
    std::atomic<BOOL> m_bCheckRunning{FALSE};
    std::atomic<DWORD> m_nHaveNewSW{0};
    std::atomic<DWORD> m_nRemindFlag{0};
    std::atomic<DWORD> m_nDeviceRegistered{0};
    std::atomic<BOOL> m_bRemindBalloonShown{FALSE};
    std::atomic<BOOL> m_bNeedCheckFile{FALSE};
    BOOL m_bRecordChanged = FALSE;
    // The records of the list file, owned; the two maps point into them, keyed by serial number.
    std::vector<std::unique_ptr<RegisteredDevice>> m_ppDevices;
    int m_nDeviceCount = 0;
    std::map<CString, RegisteredDevice*> m_DevicesWithNewSoftware;
    std::map<CString, RegisteredDevice*> m_DevicesToRemindToday;
    BOOL m_bPauseBeforeCheck = FALSE;
    ConnectedDeviceInfo m_ConnectedDevice;

    IUpdateHost* m_host;
    UpdateEnvironment m_env;
    UniqueHandle m_stop;          // manual-reset: the manager is going away
    CCriticalSection m_csCheck;   // a pass and a registration never overlap
    CCriticalSection m_dataLock;  // the records and maps, held briefly
    CFinishMailbox<int> m_finishes;
    platform::WorkerThread m_checkThread;
    platform::WorkerThread m_registerThread;
    // From the start of a registration thread to the end of its work; the thread may still be leaving.
    std::atomic<bool> m_registering{false};
    platform::WorkerThread m_zupdWaiter;
};
