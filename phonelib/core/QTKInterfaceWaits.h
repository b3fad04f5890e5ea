// Callers waiting for the interface that a configuration switch of their phone should bring. Each wait
// belongs to the phone it switched: its device id and who it is (its USB serial number, else its USB
// position). A switch takes the phone off the bus for as long as it takes, so its leaving tells nothing:
// the device-change thread tells the waits which phones come, and a wait ends as soon as its answer is
// known, or at its time.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/core/QTKLock.h"
#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"

#include <vector>

class CQTKSession;

class CQTKInterfaceWaits {
public:
    enum class Outcome {
        Waiting,
        Arrived,  // the interface came under the device id, on a session that may be the phone
        Gone,     // the device id names another phone, or the phone came back under another id
    };

    // One caller's wait for the type on the phone of that session, on the caller's thread, from
    // construction to destruction; made before the switch is asked for.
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
        // False when the session is known to be another phone than the one switched.
        bool MayBe(const CQTKSession& session) const;

    private:
        friend class CQTKInterfaceWaits;

        CQTKInterfaceWaits& m_waits;
        const QTKDeviceId m_deviceId;
        const CString m_tid;
        const CString m_serial;
        const QTKInterfaceType m_type;
        Outcome m_outcome = Outcome::Waiting;  // guarded by the owner's lock
        UniqueHandle m_changed;                // manual reset: set when the outcome is known
    };

    // What the device-change thread sees (or a phone lane, one record at a time).
    // A session joined the session list.
    void NoteSessionIn(CQTKSession& session);
    // An interface of the type was announced for the device id, in that session (none: not known).
    void NoteArrival(QTKDeviceId deviceId, CQTKSession* session, QTKInterfaceType type);

private:
    // Lock held.
    static void End(Wait& wait, Outcome outcome, const char* why);

    CQTKCriticalSection m_lock;
    std::vector<Wait*> m_waits;
};
