// CCurrentPhone: the one phone the tray program works on at a time. It takes the library's
// announcements, keeps the phone's interfaces and command protocol, starts and joins the threads that
// read it and open what it offers, and runs their results on the dialog's thread only while their
// phone is still the current one. It reaches the program only through its host.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxColl.h"
#include "platform/afx/WorkerThread.h"
#include "tray/ConnectedDeviceInfo.h"
#include "tray/RoutingTable.h"
#include "tray/phone/CurrentPhoneHost.h"
#include "tray/phone/Phone.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct InterfaceRecord {
    QTKInterfaceType type;
    CString name;
};

class CCurrentPhone {
public:
    explicit CCurrentPhone(ICurrentPhoneHost& host);
    // Joins what still runs (bounded). An owner whose JoinWorkers failed ends the program instead: a
    // worker that still runs uses this object.
    ~CCurrentPhone();
    CCurrentPhone(const CCurrentPhone&) = delete;
    CCurrentPhone& operator=(const CCurrentPhone&) = delete;

    // Start-up: the exchange's pauses and the portal's network from Halvane.ini, the launch choice
    // read there, and the routing table's Android products.
    void ReadSettings();
    void RestoreLaunchFlag(int flag) { m_launchFlag = flag; }
    int LaunchFlag() const { return m_launchFlag; }
    void LoadAndroidProducts();

    // The library's announcements (wParam the device id, lParam the interface type). A removal
    // returns true when it was the current phone's.
    LRESULT OnDevicePreConnect(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceArrival(WPARAM wParam, LPARAM lParam);
    bool OnDeviceRemoval(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevicePreDisconnect(WPARAM wParam, LPARAM lParam);

    // The user's launch choice, kept in Halvane.ini; the double click opens what was opened last.
    void SetLaunchFlag(int flag);
    void OnIconDoubleClick();

    // Runs the work the phone's threads left for the dialog's thread (on it).
    void RunDialogWork();
    // Stops every phone worker within one bound; false when one still runs (it then keeps all it uses).
    bool JoinWorkers();

    bool IsAttached() const { return !m_interfaces.IsEmpty(); }
    QTKDeviceId CurrentDeviceId() const { return m_currentDeviceId.load(); }

private:
    // One arrival of the current phone as its worker threads see it.
    struct PhoneWork {
        QTKDeviceId id = QTK_NO_DEVICE_ID;
        BYTE mode = MODE_NONE;
        DWORD generation = 0;
        PhonePresencePtr presence;
        int launchFlag = 1;
    };
    // What one Android launch leaves to the end of the state machine on the dialog's thread: the
    // registration part it read whole (none: 0), whether the phone is to be released, and whether the
    // launch reached the state machine's end.
    struct AndroidLaunchEnd {
        bool composite = false;
        BYTE partRead = 0;
        ConnectedDeviceInfo read;
        bool release = false;
        bool finish = true;
    };
    struct PhoneWorker {
        std::unique_ptr<platform::WorkerThread> thread;
        DWORD generation = 0;
        bool collection = false;
    };

    CAppLog* LogFile() const { return m_host.AppLog(); }
    const TrayEnvironment& Env() const { return m_host.Environment(); }

    // Arrival and removal.
    BOOL AddInterfaceRecord(QTKInterfaceType type, const CString& name);
    BOOL GetCMDProtocol(QTKInterfaceType type);
    BOOL IsModeInterface(QTKInterfaceType type) const;
    BOOL IsAndroidDataCard();
    void ReleaseInterface(QTKDeviceId id, const CString& name);
    // Whether the device that holds the id now has an interface of that name.
    static bool IsOnDevice(QTKDeviceId id, const CString& name);
    void ForgetPhone(const char* logText, QTKDeviceId id);
    void PostRemovalToCollection();

    // Workers and the mailbox.
    PhoneWork CurrentWork() const;
    // True while the work's phone is the current one and the program goes on.
    bool IsStillCurrent(const PhoneWork& work) const;
    bool StartPhoneWorker(std::function<void(HANDLE stop)> body, DWORD* threadId = nullptr);
    // Runs the action on the dialog's thread (balloons, tooltips, menu state, what was opened); dropped
    // when the phone of that generation is no longer current (generation 0: always run).
    void RunOnDialogThread(std::function<void()> action, DWORD generation = 0);
    void ShowWorkBalloon(const PhoneWork& work, UINT textId, UINT seconds);
    void ClearWorkBalloon(const PhoneWork& work);

    // The phone-data collection.
    void StartPhoneDataCollection();
    void PhoneDataCollectionThread(const PhoneWork& work, HANDLE stop);
    // Only while the work's phone is current: its id may name another phone by now.
    void ReleaseAllInterfaces(const PhoneWork& work);
    BOOL TestPhoneDataConnection(HANDLE stop);
    // The names of the interfaces of the device that holds the id.
    static QTKResultCode InterfaceNames(QTKDeviceId id, std::vector<CString>& names);

    // Landing pages.
    BOOL IsLandingEnabled();
    void LaunchLandingZone(const PhoneWork& work, CStringArray& phoneInfo);
    void BuildLandingUrl(const PhoneWork& work, CStringArray& phoneInfo, const CString& address);
    // Opens the address with the default browser, else through the shell; what was opened is kept for
    // the double click.
    void OpenAddress(const PhoneWork& work, const CString& address);
    void KeepOpened(const PhoneWork& work, const CString& url, const CString& opener);

    // Android phones.
    BOOL IsStateMachineEnabled();
    BOOL IsTornelComposite();
    BOOL IsKnownAndroidDevice();
    BOOL IsPwxMsdDevice();
    void NoteAndroidInterface(QTKInterfaceType type);
    void StartAndroidAppLaunch();
    void LaunchAndroidAppThread(const PhoneWork& work, HANDLE stop);
    // The proxy exception lists (on the Android-launch thread).
    void CheckProxySettings();
    void LaunchApps(const PhoneWork& work, HANDLE stop);
    BOOL IsMediaAppInstalled(const PhoneWork& work, CString& path);
    BOOL LaunchPhonePortal(const PhoneWork& work, HANDLE stop, CString& address);
    void OpenPhonePortal(const PhoneWork& work, const CString& address);
    void LaunchMediaApp(const PhoneWork& work, const CString& path);
    void SetLaunchFlagFromWorker(const PhoneWork& work, int flag);

    // The Android phone's registration: whether the update manager registers it, its reads (on the
    // Android-launch thread), and the end of each launch on the dialog's thread, which releases the
    // phone when its last launch ends and hands the data read whole to the update manager.
    BOOL FindKzumDevice(const PhoneWork& work);
    void CollectAndroidRegistration(const PhoneWork& work, AndroidLaunchEnd& end);
    void EndAndroidLaunch(const PhoneWork& work, const AndroidLaunchEnd& end);
    void FinishAndroidStateMachine(const AndroidLaunchEnd& end);
    void ForgetAndroidState();

    // Android state bits: the interfaces of a composite phone seen, and the registration parts read.
    static constexpr BYTE kAndroidTcSeen = 2;
    static constexpr BYTE kAndroidQcSeen = 4;
    static constexpr BYTE kAndroidBothSeen = kAndroidTcSeen | kAndroidQcSeen;
    static constexpr BYTE kAndroidWholeRead = 1;

    ICurrentPhoneHost& m_host;

    // The current phone: its interfaces, id and command protocol (the dialog's thread).
    CArray<InterfaceRecord> m_interfaces;
    std::atomic<QTKDeviceId> m_currentDeviceId{QTK_NO_DEVICE_ID};
    BYTE m_phoneMode = MODE_NONE;
    int m_launchFlag = 1;
    BYTE m_androidState = 0;
    // The current phone's Android launches still running, whether the phone is released when the last
    // one ends, and the registration parts read whole so far (the dialog's thread, reset with the phone).
    int m_androidLaunches = 0;
    bool m_releaseAfterLaunches = false;
    BYTE m_partsRead = 0;
    ConnectedDeviceInfo m_registration;
    AndroidPidList m_androidPids;
    CStringArray m_phoneInfo;
    std::mutex m_phoneInfoLock;
    // What was opened last, for the double click: the address and its browser, or what the shell opened.
    CString m_strURL;
    CString m_strWebBrower;
    CString m_mediaAppPath;
    CString m_phonePortal;
    CString m_portalNetwork = "192.168.0.0/16";
    std::atomic<BOOL> m_bFirefoxRunning{FALSE};

    // The current phone's arrival: a new generation each time a phone becomes current (device ids are
    // reused at once), and its removal mark, which every thread working on it checks.
    std::atomic<DWORD> m_phoneGeneration{0};
    PhonePresencePtr m_presence;
    // The phone's worker threads: joined before the program ends.
    std::vector<PhoneWorker> m_workers;
    DWORD m_collectionThreadId = 0;
    std::mutex m_workLock;
    std::deque<std::pair<DWORD, std::function<void()>>> m_work;
};
