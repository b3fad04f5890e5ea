// The supervisor's thread registry: stop callbacks in registration order, the Thread_Terminate_Wait
// from the module folder's QTK.ini, exit code 87 for a thread that does not stop in time, and no
// registration once the threads are stopping.
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

UniqueHandle g_stop;        // set by the stopping thread's callback
UniqueHandle g_never;       // never set: what the ignoring thread waits on
std::vector<char> g_calls;  // callbacks in call order

int StopCallback()
{
    g_calls.push_back('s');
    SetEvent(g_stop.get());
    return 0;
}

int IgnoreCallback()
{
    g_calls.push_back('i');
    return 0;
}

struct ThreadSpec {
    QTKThreadTerminateCallback callback;
    HANDLE waitOn;      // what the body waits for after registering (nullptr: return at once)
    bool unregister;    // calls OnThreadExit before it returns
    HANDLE registered;  // set once registered
};

DWORD WINAPI Body(void* p)
{
    auto* spec = static_cast<ThreadSpec*>(p);
    CQTKSupervisor::OnThreadEntrance(spec->callback);
    SetEvent(spec->registered);
    if (spec->waitOn) WaitForSingleObject(spec->waitOn, 10000);  // bounded: the test never outlives it
    if (spec->unregister) CQTKSupervisor::OnThreadExit();
    return 0;
}

class SupervisorThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini = GetModuleFolder() + "QTK.ini";
        ASSERT_TRUE(testsupport::WriteFileText(ini, "[Configuration]\r\nThread_Terminate_Wait=300\r\n"));
        g_stop.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        g_never.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        g_calls.clear();
        ASSERT_EQ(CQTKSupervisor::Create(), 0);
    }
    void TearDown() override
    {
        CQTKSupervisor::UnInitialize();
        DeleteFileA(ini);
    }
    UniqueHandle Start(ThreadSpec& spec)
    {
        UniqueHandle registered(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        spec.registered = registered.get();
        UniqueHandle t(CreateThread(nullptr, 0, &Body, &spec, 0, nullptr));
        EXPECT_EQ(WaitForSingleObject(registered.get(), 5000), WAIT_OBJECT_0);
        return t;
    }
    static DWORD ExitCode(HANDLE t)
    {
        DWORD code = 0;
        GetExitCodeThread(t, &code);
        return code;
    }

    CString ini;
};

TEST_F(SupervisorThreads, TerminateWaitComesFromTheModuleFoldersIniOnly)
{
    EXPECT_EQ(CQTKSupervisor::GetInstance()->GetTerminateWait(), 300u);
    CQTKSupervisor::UnInitialize();

    testsupport::ScratchDir other("supini");
    testsupport::WriteFileText(other.File("QTK.ini"), "[Configuration]\r\nThread_Terminate_Wait=5000\r\n");
    CQTKSettings::SetIniFilePath(other.Path());
    ASSERT_EQ(CQTKSupervisor::Create(), 0);
    EXPECT_EQ(CQTKSupervisor::GetInstance()->GetTerminateWait(), 300u);
    CQTKSettings::SetIniFilePath("");
}

TEST_F(SupervisorThreads, ThreadThatIgnoresItsCallbackIsTerminatedAfterTheWait)
{
    ThreadSpec stopping{&StopCallback, g_stop.get(), true, nullptr};
    ThreadSpec ignoring{&IgnoreCallback, g_never.get(), true, nullptr};
    UniqueHandle a = Start(stopping);
    UniqueHandle b = Start(ignoring);

    DWORD start = GetTickCount();
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), 0);
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 3000u);

    EXPECT_EQ(std::string(g_calls.begin(), g_calls.end()), "si");
    ASSERT_EQ(WaitForSingleObject(a.get(), 2000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(b.get(), 2000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCode(a.get()), 0u);
    EXPECT_EQ(ExitCode(b.get()), 87u);
}

TEST_F(SupervisorThreads, UnregisteredThreadIsNeitherCalledNorWaitedFor)
{
    ThreadSpec leaving{&IgnoreCallback, nullptr, true, nullptr};
    UniqueHandle t = Start(leaving);
    ASSERT_EQ(WaitForSingleObject(t.get(), 2000), WAIT_OBJECT_0);
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SupervisorThreads, ARecordHoldsItsOwnThreadNotAnIdThatCouldBeReused)
{
    // Ends without unregistering: only its record remembers it.
    ThreadSpec forgetful{nullptr, nullptr, false, nullptr};
    UniqueHandle t = Start(forgetful);
    DWORD id = GetThreadId(t.get());
    ASSERT_EQ(WaitForSingleObject(t.get(), 2000), WAIT_OBJECT_0);
    t.reset();

    // The record's handle keeps the id from going to new threads, which the supervisor must not touch.
    std::vector<UniqueHandle> others;
    bool reused = false;
    for (int i = 0; i < 32; ++i) {
        DWORD otherId = 0;
        others.emplace_back(CreateThread(
            nullptr, 0, [](void*) -> DWORD { return WaitForSingleObject(g_never.get(), 10000); }, nullptr, 0,
            &otherId));
        reused = reused || otherId == id;
    }
    EXPECT_FALSE(reused);

    DWORD start = GetTickCount();
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), 0);
    EXPECT_LT(GetTickCount() - start, 250u);  // an ended thread is not waited for
    for (UniqueHandle& h : others) EXPECT_EQ(ExitCode(h.get()), STILL_ACTIVE);
    SetEvent(g_never.get());
    for (UniqueHandle& h : others) EXPECT_EQ(WaitForSingleObject(h.get(), 2000), WAIT_OBJECT_0);
}

// Started by the first thread's stop callback, while termination walks the threads.
std::atomic<int> g_lateRegistered{-1};
DWORD WINAPI LateBody(void*)
{
    g_lateRegistered = CQTKSupervisor::OnThreadEntrance(&IgnoreCallback) ? 1 : 0;
    return 0;
}
UniqueHandle g_late;
int StartLateThreadCallback()
{
    g_late.reset(CreateThread(nullptr, 0, &LateBody, nullptr, 0, nullptr));
    // The walk holds no lock while it calls back and waits: the new thread's answer comes at once.
    WaitForSingleObject(g_late.get(), 2000);
    return StopCallback();
}

TEST_F(SupervisorThreads, AThreadStartingWhileTheThreadsStopIsRefusedAndNotWaitedFor)
{
    ThreadSpec starter{&StartLateThreadCallback, g_stop.get(), true, nullptr};
    UniqueHandle a = Start(starter);
    const DWORD start = GetTickCount();
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), 0);
    EXPECT_LT(GetTickCount() - start, 1500u);
    ASSERT_TRUE(g_late);
    EXPECT_EQ(WaitForSingleObject(g_late.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(g_lateRegistered.load(), 0);
    EXPECT_EQ(std::string(g_calls.begin(), g_calls.end()), "s");  // its callback is never called
    EXPECT_EQ(WaitForSingleObject(a.get(), 2000), WAIT_OBJECT_0);
    g_late.reset();
}

TEST(SupervisorAbsent, TerminationWithoutASupervisorAnswers122)
{
    EXPECT_EQ(CQTKSupervisor::RequestQTKThreadTerminate(), QTK_ERR_SUPERVISOR_NOT_INITIALIZED);
}

}  // namespace
