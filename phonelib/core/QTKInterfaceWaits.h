// Callers waiting for the interface that a configuration switch of their phone should bring. Each wait
// belongs to the phone it switched: its device id, its USB position (TID) and the sessions that were
// there when the switch began, which the switch takes away. The device-change thread tells the waits
// what it sees, and a wait ends as soon as its answer is known.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/core/QTKLock.h"
#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <cstdint>
#include <vector>

class CQTKSession;

class CQTKInterfaceWaits {
public:
    enum class Outcome {
        Waiting,
        Arrived,  // the interface came at the phone's position under its device id
        Gone,     // the device id no longer names the phone, or the phone is no longer on its port
    };

    // Where the phone is plugged, read once while it is there; asked whether the port holds a device
    // again once the phone has left it. Number -1: not known, the port is not looked at.
    struct Port {
        CString hubLink;
        int number = -1;
    };

    // One caller's wait for the type on the phone of that session, on the caller's thread, from
    // construction to destruction; made before the switch is asked for. The sessions made before it
    // (CQTKSession sequences) are the ones the switch takes away.
    class Wait {
    public:
        Wait(CQTKInterfaceWaits& waits, CQTKSession& phone, QTKInterfaceType type);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

        // False when no event could be made: the caller does not switch.
        bool IsArmed() const { return static_cast<bool>(m_changed); }
        // Until the outcome is known, the time is up (WAIT_TIMEOUT) or the library stops
        // (qtk::threads::kStopped); the messages sent to the thread's windows are taken meanwhile.
        DWORD Await(DWORD timeoutMs);
        Outcome Result();
        QTKDeviceId DeviceId() const { return m_deviceId; }
        const CString& Tid() const { return m_tid; }

    private:
        friend class CQTKInterfaceWaits;
        // True, with the wait answered, once the phone has been off its port for kOffPortMs; off and
        // offSince carry what earlier looks saw.
        bool StayedOffPort(bool& off, DWORD& offSince);

        CQTKInterfaceWaits& m_waits;
        const QTKDeviceId m_deviceId;
        const CString m_tid;
        const Port m_port;
        const QTKInterfaceType m_type;
        // Guarded by the owner's lock.
        std::uint64_t m_firstLater;  // the first sequence of a session made after the switch began
        Outcome m_outcome = Outcome::Waiting;
        bool m_away = false;     // the switched sessions went, and nothing of the phone came back yet
        UniqueHandle m_changed;  // manual reset: set whenever the fields above change
    };

    // How long the phone may stay off its port once it has left: a phone that takes a switch leaves the
    // bus and comes back on the same port, its drivers loading while it is there; one that does not come
    // back has been unplugged.
    static constexpr DWORD kOffPortMs = 2000;
    static constexpr DWORD kPortPollMs = 200;

    // What the device-change thread sees (or a phone lane, one record at a time).
    // A session joined the session list.
    void NoteSessionIn(QTKDeviceId deviceId, const CString& tid);
    // An interface of the type was announced for the session of that id and position.
    void NoteArrival(QTKDeviceId deviceId, const CString& tid, QTKInterfaceType type);
    // A session left the session list.
    void NoteSessionOut(QTKDeviceId deviceId, std::uint64_t sequence);
    // The library switches the phone itself: the sessions it has now (made before firstLater) go as well.
    void NoteSwitch(QTKDeviceId deviceId, std::uint64_t firstLater);

private:
    // Lock held.
    static void Change(Wait& wait);
    static void End(Wait& wait, Outcome outcome, const char* why);

    CQTKCriticalSection m_lock;
    std::vector<Wait*> m_waits;
};
