// CAndroidStateMachine: which of the current phone's arrivals are Android phones of the routing table's
// lists, and the state that the phone's arrivals and Android launches build up until the update
// manager registers it: the interfaces of a composite phone seen, the launches still running and the
// registration parts read whole. The current phone owns it and calls it; it starts no thread and holds
// no lock. Every member runs on the dialog's thread except IsTornelComposite (any thread: it reads only
// the routing table, the library and the host's log and environment).
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "tray/ConnectedDeviceInfo.h"
#include "tray/RoutingTable.h"
#include "tray/phone/CurrentPhoneHost.h"

#include <windows.h>

// What one Android launch leaves to the end of the state machine: the registration part it read whole
// (none: 0), whether it gave the phone back, and whether the launch reached the state machine's end.
struct AndroidLaunchEnd {
    bool composite = false;
    BYTE partRead = 0;
    ConnectedDeviceInfo read;
    bool released = false;
    bool finish = true;
};

class CAndroidStateMachine {
public:
    // The state bits: the interfaces of a composite phone seen, and the registration parts read (a
    // composite phone's part is the bit of its interface; any other Android phone is read whole).
    static constexpr BYTE kAndroidTcSeen = 2;
    static constexpr BYTE kAndroidQcSeen = 4;
    static constexpr BYTE kAndroidBothSeen = kAndroidTcSeen | kAndroidQcSeen;
    static constexpr BYTE kAndroidWholeRead = 1;

    explicit CAndroidStateMachine(ICurrentPhoneHost& host) : m_host(host) {}
    CAndroidStateMachine(const CAndroidStateMachine&) = delete;
    CAndroidStateMachine& operator=(const CAndroidStateMachine&) = delete;

    // Start-up, before any phone: the routing table's Android products, when it enables the state
    // machine.
    void LoadAndroidProducts();

    // The routing table's lists and the phone the device id names: its Android products (as loaded at
    // start-up), its composite phones and the phones its media tools serve in mass-storage mode (both
    // read afresh).
    BOOL IsStateMachineEnabled() const;
    BOOL IsTornelComposite(QTKDeviceId id) const;
    BOOL IsKnownAndroidDevice(QTKDeviceId id) const;
    BOOL IsPwxMsdDevice(QTKDeviceId id) const;

    // A new phone became current: nothing seen, no launch, nothing read.
    void Reset();
    // A composite phone's arrival: the bit of its interface.
    void NoteAndroidInterface(QTKInterfaceType type);
    // A launch of the current phone started; and ended, with what it leaves: the state machine's end
    // when the launch reached it.
    void LaunchStarted() { ++m_androidLaunches; }
    void LaunchEnded(const AndroidLaunchEnd& end);

private:
    // Hands the data read whole to the update manager and starts its registration: any other Android
    // phone at each launch's end; a composite phone once both interfaces were seen and either both
    // parts were read or no launch still reads.
    void FinishAndroidStateMachine(const AndroidLaunchEnd& end);

    CAppLog* LogFile() const { return m_host.AppLog(); }
    const TrayEnvironment& Env() const { return m_host.Environment(); }

    ICurrentPhoneHost& m_host;
    AndroidPidList m_androidPids;
    BYTE m_androidState = 0;
    int m_androidLaunches = 0;
    BYTE m_partsRead = 0;
    ConnectedDeviceInfo m_registration;
};
