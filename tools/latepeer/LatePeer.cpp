// latepeer: a peer that outlives the program that started it, for the test runner's self-check. It
// waits for that program's end, pauses, then ends, crashes (a page fault) or stays until its lifetime:
//   latepeer.exe --after PID --then end|crash|stay [--pause-ms 1000] [--lifetime-ms 120000]
// With --service first it is a service, its plan in the start's arguments (StartService), so that
// the service control manager, not the program, is its parent. It always ends by its lifetime.
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// The table of StartServiceCtrlDispatcherA takes a writable name.
char g_serviceName[] = "HalvaneLatePeer";

struct Plan {
    DWORD after = 0;
    const char* then = "end";
    DWORD pauseMs = 1000;
    DWORD lifetimeMs = 120000;
};

bool ReadPlan(int argc, char** argv, Plan& plan)
{
    for (int i = 0; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        const DWORD number = std::strtoul(value, nullptr, 10);
        if (!std::strcmp(argv[i], "--after")) {
            plan.after = number;
        } else if (!std::strcmp(argv[i], "--then")) {
            plan.then = value;
        } else if (!std::strcmp(argv[i], "--pause-ms")) {
            plan.pauseMs = number;
        } else if (!std::strcmp(argv[i], "--lifetime-ms")) {
            plan.lifetimeMs = number;
        } else {
            return false;
        }
    }
    return plan.after != 0 &&
           (!std::strcmp(plan.then, "end") || !std::strcmp(plan.then, "crash") || !std::strcmp(plan.then, "stay"));
}

// Every wait ends by the lifetime, or when `stop` (a service's stop) is set.
int Act(const Plan& plan, HANDLE stop)
{
    const ULONGLONG end = GetTickCount64() + plan.lifetimeMs;
    auto wait = [&](HANDLE what, DWORD ms) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        HANDLE handles[] = {stop, what};
        const DWORD count = what ? 2 : 1;
        return WaitForMultipleObjects(count, handles, FALSE, ms < left ? ms : left) != WAIT_OBJECT_0;
    };
    // A program already gone cannot be opened: that is its end too.
    UniqueHandle program(OpenProcess(SYNCHRONIZE, FALSE, plan.after));
    if (program && !wait(program.get(), INFINITE)) return 0;
    if (!wait(nullptr, plan.pauseMs)) return 0;
    if (!std::strcmp(plan.then, "crash")) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (!std::strcmp(plan.then, "stay")) wait(nullptr, INFINITE);
    return 0;
}

UniqueHandle g_stop;
SERVICE_STATUS_HANDLE g_status = nullptr;

void Report(DWORD state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    if (control != SERVICE_CONTROL_STOP) return ERROR_CALL_NOT_IMPLEMENTED;
    SetEvent(g_stop.get());
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, char** argv)
{
    g_status = RegisterServiceCtrlHandlerExA(g_serviceName, Control, nullptr);
    if (!g_status) return;
    Plan plan;
    if (!ReadPlan(static_cast<int>(argc) - 1, argv + 1, plan)) {
        Report(SERVICE_STOPPED);
        return;
    }
    Report(SERVICE_RUNNING);
    Act(plan, g_stop.get());
    Report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv)
{
    g_stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!g_stop) return 1;
    if (argc > 1 && !std::strcmp(argv[1], "--service")) {
        SERVICE_TABLE_ENTRYA table[] = {{g_serviceName, ServiceMain}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherA(table) ? 0 : 1;
    }
    Plan plan;
    if (!ReadPlan(argc - 1, argv + 1, plan)) return 2;
    return Act(plan, g_stop.get());
}
