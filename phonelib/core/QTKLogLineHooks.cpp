// Hooks on the log window's thread that count its handlers of lines another thread sends.
#include "phonelib/core/QTKLogLineHooks.h"

#include "phonelib/api/QTKMessages.h"
#include "platform/afx/AfxSync.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace qtk::log::hooks {

namespace {

struct HookTraits {
    static HHOOK Invalid() { return nullptr; }
    static bool IsValid(HHOOK h) { return h != nullptr; }
    static void Close(HHOOK h) { UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueResource<HHOOK, HookTraits>;

struct WatchState {
    CCriticalSection lock;
    UniqueHook call;
    UniqueHook ret;
};

// Never destroyed: a hook may still run while the process runs its exit-time destructors.
WatchState& State()
{
    static WatchState* state = new WatchState;
    return *state;
}

std::atomic<DWORD> g_watched{0};

// The line handlers the thread is in, innermost in the lowest bit: set for a line of another thread.
// The return hook does not tell who sent the message, so the call hook's answer is kept until then.
thread_local std::uint64_t t_fromOther = 0;
thread_local int t_depth = 0;

LRESULT CALLBACK OnCall(int code, WPARAM sentByThisThread, LPARAM param)
{
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(param);
    if (code == HC_ACTION && message->message == WM_QTK_LOG_CORE_MESSAGE) {
        t_fromOther = (t_fromOther << 1) | (sentByThisThread ? 0 : 1);
        ++t_depth;
    }
    return CallNextHookEx(nullptr, code, sentByThisThread, param);
}

LRESULT CALLBACK OnReturn(int code, WPARAM wParam, LPARAM param)
{
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(param);
    if (code == HC_ACTION && message->message == WM_QTK_LOG_CORE_MESSAGE && t_depth > 0) {
        t_fromOther >>= 1;
        --t_depth;
    }
    return CallNextHookEx(nullptr, code, wParam, param);
}

}  // namespace

void Watch(HWND window)
{
    DWORD process = 0;
    const DWORD thread = window ? GetWindowThreadProcessId(window, &process) : 0;
    WatchState& state = State();
    CSingleLock hold(state.lock);
    if (thread == g_watched.load() && (thread == 0 || state.call)) return;
    g_watched = 0;
    state.call.reset();
    state.ret.reset();
    if (!thread || process != GetCurrentProcessId()) return;
    state.call.reset(SetWindowsHookExA(WH_CALLWNDPROC, &OnCall, nullptr, thread));
    state.ret.reset(SetWindowsHookExA(WH_CALLWNDPROCRET, &OnReturn, nullptr, thread));
    if (state.call && state.ret) {
        g_watched = thread;
    } else {
        state.call.reset();
        state.ret.reset();
    }
}

bool IsWatched()
{
    return g_watched.load() == GetCurrentThreadId();
}

int LinesInHand()
{
    const std::uint64_t held = t_depth >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << t_depth) - 1;
    return std::popcount(t_fromOther & held);
}

}  // namespace qtk::log::hooks
