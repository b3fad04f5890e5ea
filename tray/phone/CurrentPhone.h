// CCurrentPhone: the one phone the tray program works on at a time. It takes the library's
// announcements, keeps the phone's interfaces and command protocol, starts and joins the threads that
// read it and open what it offers, and runs their results on the dialog's thread only while their
// phone is still the current one. It reaches the program only through its host.
//
// Threads. The dialog's thread makes it, feeds it the library's announcements and the menu's commands,
// runs the mailbox (RunDialogWork) and joins the workers; every worker is started there, and the
// methods below say which thread runs them. The workers: the phone-data collection thread (at most one
// per phone) and the Android-launch threads (one per launch; a composite phone's two interfaces run
// side by side); what the Android state machine does at each launch's end runs on the dialog's thread.
// A worker reads only its own PhoneWork copy, the atomics, the removal mark of its arrival, the
// interfaces held for the phone's workers (under their own lock) and what ReadSettings set before any
// worker started (the portal's network; the exchange's pauses, under their own lock); everything else
// belongs to the dialog's thread, and a worker changes it only by queueing an action there
// (RunOnDialogThread, under m_workLock), which is dropped when its phone has gone. The log, the
// environment and the host's calls marked "any thread" are safe from every thread.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxColl.h"
#include "platform/afx/WorkerThread.h"
#include "tray/RoutingTable.h"
#include "tray/phone/AndroidStateMachine.h"
#include "tray/phone/CurrentPhoneHost.h"
#include "tray/phone/HeldInterfaces.h"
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
    // All public members: the dialog's thread.
    explicit CCurrentPhone(ICurrentPhoneHost& host);
    // Joins what still runs (bounded). An owner whose JoinWorkers failed ends the program instead: a
    // worker that still runs uses this object.
    ~CCurrentPhone();
    CCurrentPhone(const CCurrentPhone&) = delete;
    CCurrentPhone& operator=(const CCurrentPhone&) = delete;

    // Start-up, before any worker: the exchange's pauses, the portal's network and the launch choice
    // from Halvane.ini, and the routing table's Android products.
    void ReadSettings();
    void LoadAndroidProducts() { m_android.LoadAndroidProducts(); }

    // The library's announcements (wParam the device id, lParam the interface type). A removal
    // returns true when it was the current phone's.
    LRESULT OnDevicePreConnect(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceArrival(WPARAM wParam, LPARAM lParam);
    bool OnDeviceRemoval(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevicePreDisconnect(WPARAM wParam, LPARAM lParam);

    // The launch choice (0 nothing, 1 web page, 2 phone portal, 3 media application) is this object's:
    // the menu's commands, a non-Android arrival and an Android launch set it, Halvane.ini keeps it, and
    // the tray menu asks LaunchFlag when it opens. The double click opens what was opened last.
    void SetLaunchFlag(int flag);
    int LaunchFlag() const { return m_launchFlag; }
    void OnIconDoubleClick();

    // Runs the work the phone's threads left for the dialog's thread.
    void RunDialogWork();
    // Stops every phone worker within one bound; false when one still runs (it then keeps all it uses).
    bool JoinWorkers();

    bool IsAttached() const { return !m_interfaces.IsEmpty(); }
    QTKDeviceId CurrentDeviceId() const { return m_currentDeviceId.load(); }  // any thread (atomic)

private:
    // The phone a device id named when a worker started: its USB ids and serial number (known: the
    // descriptor could be read).
    struct PhoneIdentity {
        bool known = false;
        WORD vendorId = 0;
        WORD productId = 0;
        CString serial;
    };
    // One arrival of the current phone as its worker threads see it; an Android launch also carries the
    // hold of the arrival that started it.
    struct PhoneWork {
        QTKDeviceId id = QTK_NO_DEVICE_ID;
        BYTE mode = MODE_NONE;
        DWORD generation = 0;
        PhonePresencePtr presence;
        PhoneIdentity identity;
        CHeldInterfaces::HoldId hold = 0;
    };
    struct PhoneWorker {
        std::unique_ptr<platform::WorkerThread> thread;
        DWORD generation = 0;
        bool collection = false;
    };

    CAppLog* LogFile() const { return m_host.AppLog(); }
    const TrayEnvironment& Env() const { return m_host.Environment(); }

    // Arrival and removal (the dialog's thread).
    BOOL AddInterfaceRecord(QTKInterfaceType type, const CString& name);
    BOOL GetCMDProtocol(QTKInterfaceType type);
    BOOL IsModeInterface(QTKInterfaceType type) const;
    BOOL IsAndroidDataCard();
    void ReleaseInterface(QTKDeviceId id, const CString& name);
    // Whether the device that holds the id now has an interface of that name.
    static bool IsOnDevice(QTKDeviceId id, const CString& name);
    void ForgetPhone(const char* logText, QTKDeviceId id);
    void PostRemovalToCollection();

    // Workers and the mailbox. The dialog's thread: CurrentWork and StartPhoneWorker (m_workers). The
    // workers: the rest, which are safe on any thread: IsStillCurrent reads the work's copy, its removal
    // mark and the atomics; the queue is under m_workLock.
    PhoneWork CurrentWork() const;
    // True while the work's phone is the current one and the program goes on.
    bool IsStillCurrent(const PhoneWork& work) const;
    bool StartPhoneWorker(std::function<void(HANDLE stop)> body, DWORD* threadId = nullptr);
    // Runs the action on the dialog's thread (balloons, tooltips, menu state, what was opened); dropped
    // when the phone of that generation is no longer current (generation 0: always run).
    void RunOnDialogThread(std::function<void()> action, DWORD generation = 0);
    void ShowWorkBalloon(const PhoneWork& work, UINT textId, UINT seconds);
    void ClearWorkBalloon(const PhoneWork& work);

    // The phone-data collection: started on the dialog's thread, the rest on the collection thread.
    void StartPhoneDataCollection();
    void PhoneDataCollectionThread(const PhoneWork& work, HANDLE stop);
    // Only while the work's phone is current and its id still names that phone (device ids are reused
    // at once, before the dialog hears that their phone went); in a turn of m_held. The collection gives
    // back every interface of the phone; an Android launch (ReleaseLaunchInterfaces) only what the
    // phone's arrivals handed to its workers and no other launch still uses: an interface whose arrival
    // still waits for the dialog, or that another launch reads, is given back on its own road. Both run
    // on the worker threads and use only the work's copy, the atomic id, m_held and the library.
    void ReleaseAllInterfaces(const PhoneWork& work);
    void ReleaseLaunchInterfaces(const PhoneWork& work);
    void ReleaseInterfaces(const PhoneWork& work, bool launch);
    // Whether the device id still names the work's phone (any thread: no member).
    static bool IsSamePhone(const PhoneWork& work);
    static PhoneIdentity ReadIdentity(QTKDeviceId id);
    BOOL TestPhoneDataConnection(HANDLE stop);
    // The names of the interfaces of the device that holds the id (any thread: no member).
    static QTKResultCode InterfaceNames(QTKDeviceId id, std::vector<CString>& names);

    // Landing pages: whether they are on, at the arrival on the dialog's thread; the page, its address
    // and its opening on the collection thread.
    BOOL IsLandingEnabled();
    void LaunchLandingZone(const PhoneWork& work, CStringArray& phoneInfo);
    void BuildLandingUrl(const PhoneWork& work, CStringArray& phoneInfo, const CString& address);
    // Opens the address with the default browser, else through the shell; what was opened is kept for
    // the double click.
    void OpenAddress(const PhoneWork& work, const CString& address);
    void KeepOpened(const PhoneWork& work, const CString& url, const CString& opener);

    // Android phones. The arrival's checks (m_android's, for the current id) and the launch's start: the
    // dialog's thread. IsTornelComposite also on the Android-launch thread (LaunchApps): it reads the
    // atomic id, a routing table of its own and the library.
    BOOL IsTornelComposite() const { return m_android.IsTornelComposite(m_currentDeviceId.load()); }
    // The launch works on the arrival's interface until it gives the phone back or ends.
    void StartAndroidAppLaunch(const CString& interfaceName);
    // The Android-launch thread, from here to SetLaunchFlagFromWorker (which queues the change).
    void LaunchAndroidAppThread(const PhoneWork& work, HANDLE stop);
    // The proxy exception lists.
    void CheckProxySettings();
    void LaunchApps(const PhoneWork& work, HANDLE stop);
    BOOL IsMediaAppInstalled(const PhoneWork& work, CString& path);
    BOOL LaunchPhonePortal(const PhoneWork& work, HANDLE stop, CString& address);
    void OpenPhonePortal(const PhoneWork& work, const CString& address);
    void LaunchMediaApp(const PhoneWork& work, const CString& path);
    void SetLaunchFlagFromWorker(const PhoneWork& work, int flag);

    // The Android phone's registration: whether the update manager registers it and its reads (on the
    // Android-launch thread), and the launch's end, which EndAndroidLaunch queues for m_android on the
    // dialog's thread.
    BOOL FindKzumDevice(const PhoneWork& work);
    void CollectAndroidRegistration(const PhoneWork& work, AndroidLaunchEnd& end);
    void EndAndroidLaunch(const PhoneWork& work, const AndroidLaunchEnd& end);

    ICurrentPhoneHost& m_host;

    // The current phone: its interfaces, id and command protocol and the launch choice (written on the
    // dialog's thread; the id and the choice are atomic, as the workers read them: an Android launch
    // opens by the choice as it is when it has looked for what it can open).
    CArray<InterfaceRecord> m_interfaces;
    std::atomic<QTKDeviceId> m_currentDeviceId{QTK_NO_DEVICE_ID};
    BYTE m_phoneMode = MODE_NONE;
    std::atomic<int> m_launchFlag{1};
    // Which arrivals are Android phones, and the current phone's Android state: the interfaces seen,
    // the launches still running and the registration parts read whole (the dialog's thread, reset with
    // the phone).
    CAndroidStateMachine m_android;
    // The phone's values as the collection read them (the dialog's thread, through the mailbox).
    CStringArray m_phoneInfo;
    // What was opened last, for the double click: the address and its browser, or what the shell opened
    // (the dialog's thread, through the mailbox).
    CString m_strURL;
    CString m_strWebBrower;
    CString m_mediaAppPath;
    CString m_phonePortal;
    // Set by ReadSettings before any worker starts; read by the Android-launch threads.
    CString m_portalNetwork = "192.168.0.0/16";
    // Whether Firefox ran at the proxy change: written and read by the Android-launch threads.
    std::atomic<BOOL> m_bFirefoxRunning{FALSE};

    // The current phone's arrival: a new generation each time a phone becomes current (device ids are
    // reused at once), and its removal mark, which every thread working on it checks (the pointer is the
    // dialog's thread's; each work holds its own copy, whose mark is atomic).
    std::atomic<DWORD> m_phoneGeneration{0};
    PhonePresencePtr m_presence;
    // The interfaces the current phone's arrivals handed to its workers, and the lock of each release.
    CHeldInterfaces m_held;
    // The phone's worker threads: joined before the program ends (the dialog's thread).
    std::vector<PhoneWorker> m_workers;
    DWORD m_collectionThreadId = 0;
    // The mailbox to the dialog's thread: filled by the workers, emptied by RunDialogWork.
    std::mutex m_workLock;
    std::deque<std::pair<DWORD, std::function<void()>>> m_work;
};
