// The turn that runs the library's starts and stops one at a time, and the threads that must not wait
// for it.
#pragma once

namespace qtk::startstop {

// Why a start or stop cannot run on the calling thread, as the log says it; nullptr when it can. Such a
// thread is one that the call would wait for (the library's own, whose end the stop awaits), or one that
// holds up what the call waits for (it is inside another call of the library, or in a handler whose
// sender waits): the call answers at once instead.
const char* WhyNotOnThisThread();

// A start's or stop's hold of the turn for the scope's life. The wait for it takes the messages other
// threads send to this thread's windows, so a holder that logs to such a window goes on; it is bounded
// only by the holder's end, which never waits for a waiter: no thread that WhyNotOnThisThread names
// waits here.
class Turn {
public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // False when the turn could not be had (its lock could not be made).
    explicit operator bool() const { return m_held; }

private:
    bool m_held = false;
};

}  // namespace qtk::startstop
