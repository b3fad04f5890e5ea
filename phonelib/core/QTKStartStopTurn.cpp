// The start/stop turn and the threads refused it.
#include "phonelib/core/QTKStartStopTurn.h"

#include "phonelib/core/QTKEntryPoint.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSentMessageWait.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/sessions/QTKDetectionPass.h"
#include "phonelib/sessions/QTKPhoneLanes.h"
#include "platform/afx/AfxSync.h"

namespace qtk::startstop {

namespace {
// A kernel mutex rather than a critical section, so that its waiters can take sent messages. Never
// destroyed: a thread may still start or stop while the process runs its exit-time destructors.
CMutex& Lock()
{
    static CMutex* lock = new CMutex;
    return *lock;
}
}  // namespace

const char* WhyNotOnThisThread()
{
    // Each is a thread that a stop waits for, or holds up: a stop there would wait for itself, and a start
    // there would wait for a turn that such a stop holds.
    if (CQTKSupervisor::IsLibraryThread() || qtk::lanes::IsLane() || qtk::detection::IsPassThread())
        return "is one of the library's own threads (a detection callback runs on one), whose end a stop waits for";
    // The call's own entry point is one level.
    if (qtk::entry::Depth() > 1)
        return "is inside another call of the library (a message handled during it), which a stop waits to leave";
    if (qtk::log::IsHandlingLineOfAnotherThread())
        return "handles a log line whose sender waits for it, and a stop may wait for that sender";
    return nullptr;
}

Turn::Turn()
{
    // A lock that could not be made fails the wait at once.
    const DWORD wait = qtk::threads::WaitTakingSentMessages(Lock().Handle(), INFINITE);
    // Abandoned: the holder's thread ended inside its start or stop; the turn is this call's now.
    m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
}

Turn::~Turn()
{
    if (m_held) Lock().Unlock();
}

}  // namespace qtk::startstop
