// A program's own threads that call into the library can hand it their stop event: every library wait
// on such a thread then also ends when the event is set, so the program can stop a thread inside a
// phone read without waiting out the read's time-out.
#pragma once

#include <windows.h>

namespace qtk::threads {

// The stop event of the thread that runs this code (null: none). Library threads set their own.
void SetCurrentStopEvent(HANDLE stop);

}  // namespace qtk::threads
