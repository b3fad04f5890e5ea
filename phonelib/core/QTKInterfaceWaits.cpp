// Callers waiting for the interface that a configuration switch of their phone should bring.
#include "phonelib/core/QTKInterfaceWaits.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSession.h"

#include <algorithm>
#include <new>

namespace {

bool SamePlace(const CString& a, const CString& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && a.CompareNoCase(b) == 0;
}

// The port of the phone, read through one of its interfaces while they are there.
CQTKInterfaceWaits::Port PortOf(CQTKSession& phone)
{
    CQTKInterfaceWaits::Port port;
    CQTKInterfaceInfoArray all;
    if (phone.GetAllInterface(all) != 0 || all.GetSize() == 0) return port;
    if (CQTKUSBUtilities::GetParentHubSymbolicName(all[0].m_symbolicLink, port.hubLink) != QTK_OK ||
        CQTKUSBUtilities::GetDeviceConnectionIndex(all[0].m_symbolicLink, port.hubLink, port.number) != QTK_OK)
        port.number = -1;
    return port;
}

}  // namespace

CQTKInterfaceWaits::Wait::Wait(CQTKInterfaceWaits& waits, CQTKSession& phone, QTKInterfaceType type)
    : m_waits(waits),
      m_deviceId(phone.GetDeviceId()),
      m_tid(phone.GetTID()),
      m_port(PortOf(phone)),
      m_type(type),
      m_firstLater(CQTKSession::NextSequence()),
      m_changed(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    if (!m_changed) return;
    CQTKSingleLock lock(m_waits.m_lock);
    try {
        m_waits.m_waits.push_back(this);
    } catch (const std::bad_alloc&) {
        m_changed.reset();
    }
}

CQTKInterfaceWaits::Wait::~Wait()
{
    CQTKSingleLock lock(m_waits.m_lock);
    auto& all = m_waits.m_waits;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

DWORD CQTKInterfaceWaits::Wait::Await(DWORD timeoutMs)
{
    const DWORD begun = GetTickCount();
    bool off = false;
    DWORD offSince = 0;
    for (;;) {
        bool away = false;
        {
            CQTKSingleLock lock(m_waits.m_lock);
            if (m_outcome != Outcome::Waiting) return WAIT_OBJECT_0;
            away = m_away;
            ResetEvent(m_changed.get());
        }
        // A phone whose port could not be read is judged by what the device-change thread sees alone.
        const bool looking = away && m_port.number >= 0;
        if (!looking)
            off = false;
        else if (StayedOffPort(off, offSince))
            return WAIT_OBJECT_0;
        const DWORD elapsed = GetTickCount() - begun;
        if (elapsed >= timeoutMs) return WAIT_TIMEOUT;
        const DWORD slice = looking ? std::min(timeoutMs - elapsed, kPortPollMs) : timeoutMs - elapsed;
        const DWORD waited = qtk::threads::WaitForLibraryThreads(m_changed.get(), slice);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) return waited;
    }
}

bool CQTKInterfaceWaits::Wait::StayedOffPort(bool& off, DWORD& offSince)
{
    if (CQTKUSBUtilities::IsDeviceOnPort(m_port.hubLink, m_port.number)) {
        off = false;
        return false;
    }
    const DWORD now = GetTickCount();
    if (!off) {
        off = true;
        offSince = now;
        return false;
    }
    if (now - offSince < kOffPortMs) return false;
    CQTKSingleLock lock(m_waits.m_lock);
    // The phone may have come back meanwhile: what the device-change thread saw goes first.
    if (m_outcome == Outcome::Waiting && m_away) End(*this, Outcome::Gone, "the phone stayed off its port");
    return m_outcome != Outcome::Waiting;
}

CQTKInterfaceWaits::Outcome CQTKInterfaceWaits::Wait::Result()
{
    CQTKSingleLock lock(m_waits.m_lock);
    return m_outcome;
}

void CQTKInterfaceWaits::Change(Wait& wait)
{
    SetEvent(wait.m_changed.get());
}

void CQTKInterfaceWaits::End(Wait& wait, Outcome outcome, const char* why)
{
    wait.m_outcome = outcome;
    QTKLog(wait.m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKInterfaceWaits - Intf = (%d): %s", wait.m_type, why);
    Change(wait);
}

void CQTKInterfaceWaits::NoteSessionIn(QTKDeviceId deviceId, const CString& tid)
{
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits) {
        if (wait->m_outcome != Outcome::Waiting) continue;
        const bool sameId = deviceId == wait->m_deviceId;
        const bool samePlace = SamePlace(tid, wait->m_tid);
        // The id names the phone no more.
        if (sameId && !samePlace && !tid.IsEmpty() && !wait->m_tid.IsEmpty()) {
            End(*wait, Outcome::Gone, "another phone holds the id");
        } else if (samePlace && !sameId) {
            End(*wait, Outcome::Gone, "the phone came back under another id");
        } else if (sameId && samePlace && wait->m_away) {
            wait->m_away = false;
            Change(*wait);
        }
    }
}

void CQTKInterfaceWaits::NoteArrival(QTKDeviceId deviceId, const CString& tid, QTKInterfaceType type)
{
    NoteSessionIn(deviceId, tid);
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits) {
        if (wait->m_outcome != Outcome::Waiting || deviceId != wait->m_deviceId || type != wait->m_type) continue;
        if (tid.IsEmpty() || wait->m_tid.IsEmpty() || SamePlace(tid, wait->m_tid))
            End(*wait, Outcome::Arrived, "the interface arrived");
    }
}

void CQTKInterfaceWaits::NoteSessionOut(QTKDeviceId deviceId, std::uint64_t sequence)
{
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits) {
        if (wait->m_outcome != Outcome::Waiting || deviceId != wait->m_deviceId) continue;
        if (sequence < wait->m_firstLater) {
            // What the switch takes away: the phone comes back on its port, or has been unplugged.
            wait->m_away = true;
            Change(*wait);
        } else {
            End(*wait, Outcome::Gone, "a session of the phone made since the switch began left");
        }
    }
}

void CQTKInterfaceWaits::NoteSwitch(QTKDeviceId deviceId, std::uint64_t firstLater)
{
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits)
        if (wait->m_deviceId == deviceId) wait->m_firstLater = firstLater;
}
