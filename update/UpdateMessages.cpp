// The update workers' registered messages: this module's own copy of their ids.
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
// Registered before main, as every module of the program does with its own copy.
const UpdateMessageIds& g_registered = UpdateMessages();
}  // namespace
