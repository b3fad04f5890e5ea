// Whether the log window's thread is in its handler of a line that another thread sends: hooks on that
// thread's sent messages count those handlers, so that a handler of another message is told apart.
#pragma once

#include <windows.h>

namespace qtk::log::hooks {

// Watches the thread of the window (none stops watching); a window of another process is not watched.
void Watch(HWND window);
// True on the thread that Watch watches: LinesInHand tells about it.
bool IsWatched();
// How many handlers of a line that another thread sent the calling thread is in, however deep inside
// them (in handlers of other messages) it runs now.
int LinesInHand();

}  // namespace qtk::log::hooks
