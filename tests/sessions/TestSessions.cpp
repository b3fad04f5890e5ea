// Counters shared by the test sessions.
#include "tests/sessions/TestSessions.h"

namespace testsessions {

Counters& Stats()
{
    static Counters counters;
    return counters;
}

}  // namespace testsessions
