// The update workers' registered messages, for the workers and the main dialog alike.
#include "update/UpdateMessages.h"

const UpdateMessageIds& UpdateMessages()
{
    static const UpdateMessageIds ids = {
        RegisterWindowMessageA("WM_FINISH_CHECK_FOR_UPDATES"),
        RegisterWindowMessageA("WM_FINISH_CHECK_DEVICE"),
    };
    return ids;
}

namespace {
// Registered before main, as the program's other registered messages are.
const UpdateMessageIds& g_registered = UpdateMessages();
}  // namespace
