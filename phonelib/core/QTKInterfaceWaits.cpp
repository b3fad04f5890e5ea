// Callers waiting for the interface that a configuration switch of their phone should bring.
#include "phonelib/core/QTKInterfaceWaits.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/sessions/QTKSession.h"

#include <algorithm>
#include <new>

namespace {

enum class Match { Same, Other, Unknown };

// A serial number tells a phone wherever it is plugged; without one on either side, the position does;
// without that, nothing does.
Match Compare(const CString& serialA, const CString& tidA, const CString& serialB, const CString& tidB)
{
    if (!serialA.IsEmpty() && !serialB.IsEmpty())
        return serialA.CompareNoCase(serialB) == 0 ? Match::Same : Match::Other;
    if (!tidA.IsEmpty() && !tidB.IsEmpty()) return tidA.CompareNoCase(tidB) == 0 ? Match::Same : Match::Other;
    return Match::Unknown;
}

}  // namespace

CQTKInterfaceWaits::Wait::Wait(CQTKInterfaceWaits& waits, CQTKSession& phone, QTKInterfaceType type)
    : m_waits(waits),
      m_deviceId(phone.GetDeviceId()),
      m_tid(phone.GetTID()),
      m_serial(phone.GetSerial()),
      m_type(type),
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
    for (;;) {
        {
            CQTKSingleLock lock(m_waits.m_lock);
            if (m_outcome != Outcome::Waiting) return WAIT_OBJECT_0;
        }
        const DWORD elapsed = GetTickCount() - begun;
        if (elapsed >= timeoutMs) return WAIT_TIMEOUT;
        const DWORD waited = qtk::threads::WaitForLibraryThreads(m_changed.get(), timeoutMs - elapsed);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) return waited;
    }
}

CQTKInterfaceWaits::Outcome CQTKInterfaceWaits::Wait::Result()
{
    CQTKSingleLock lock(m_waits.m_lock);
    return m_outcome;
}

bool CQTKInterfaceWaits::Wait::MayBe(const CQTKSession& session) const
{
    return Compare(m_serial, m_tid, session.GetSerial(), session.GetTID()) != Match::Other;
}

void CQTKInterfaceWaits::End(Wait& wait, Outcome outcome, const char* why)
{
    wait.m_outcome = outcome;
    QTKLog(wait.m_deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKInterfaceWaits - Intf = (%d): %s", wait.m_type, why);
    SetEvent(wait.m_changed.get());
}

void CQTKInterfaceWaits::NoteSessionIn(CQTKSession& session)
{
    const QTKDeviceId deviceId = session.GetDeviceId();
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits) {
        if (wait->m_outcome != Outcome::Waiting) continue;
        const Match match = Compare(wait->m_serial, wait->m_tid, session.GetSerial(), session.GetTID());
        if (deviceId == wait->m_deviceId && match == Match::Other)
            End(*wait, Outcome::Gone, "another phone holds the id");
        else if (deviceId != wait->m_deviceId && match == Match::Same)
            End(*wait, Outcome::Gone, "the phone came back under another id");
    }
}

void CQTKInterfaceWaits::NoteArrival(QTKDeviceId deviceId, CQTKSession* session, QTKInterfaceType type)
{
    if (session) NoteSessionIn(*session);
    CQTKSingleLock lock(m_lock);
    for (Wait* wait : m_waits) {
        if (wait->m_outcome != Outcome::Waiting || deviceId != wait->m_deviceId || type != wait->m_type) continue;
        if (!session || wait->MayBe(*session)) End(*wait, Outcome::Arrived, "the interface arrived");
    }
}
