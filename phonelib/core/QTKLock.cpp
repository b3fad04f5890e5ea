// The count of the library's locks each thread holds, and the log lines sent when it falls to none.
#include "phonelib/core/QTKLock.h"

#include "phonelib/core/QTKLog.h"

namespace qtk::locks {

namespace {
thread_local int t_held = 0;
}

int HeldByThisThread() noexcept
{
    return t_held;
}

void NoteTaken() noexcept
{
    ++t_held;
}

void NoteLeft() noexcept
{
    if (--t_held == 0) qtk::log::SendWaitingLines();
}

}  // namespace qtk::locks
