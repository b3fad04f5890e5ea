// A test program that must turn a run red: one test fails, one ends the process with exit code 0
// before the run is over, as a Wine program does when its server goes away, and the others pass but
// the process crashes at its exit, after its report was written (under Wine the exit code stays 0),
// each with another kind of fault that Wine reports in its own words. The rest pass and leave a peer
// that acts after this program has ended: it crashes, stays, or ends cleanly (the one run that must
// stay green), started by this program or, in a prefix of its own, by the service control manager.
#include "platform/win/ProcessStart.h"
#include "platform/win/UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// latepeer.exe (tools/latepeer) as Wine reaches it: "Z:" and its Unix path.
std::string LatePeer()
{
    const char* path = std::getenv("HALVANE_LATEPEER_EXE");
    std::string exe = path ? path : "";
    for (char& c : exe)
        if (c == '/') c = '\\';
    return exe;
}

std::string PlanAfterThisProgram(const char* then)
{
    return "--after " + std::to_string(GetCurrentProcessId()) + " --then " + then;
}

void LeavePeer(const char* then)
{
    const std::string exe = LatePeer();
    ASSERT_FALSE(exe.empty()) << "HALVANE_LATEPEER_EXE is not set";
    std::string line = "\"" + exe + "\" " + PlanAfterThisProgram(then);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const DWORD error = platform::StartTryingOnceMoreAfterASetUpDeath([&] {
        return CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &si, &pi)
                   ? ERROR_SUCCESS
                   : GetLastError();
    });
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << exe;
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
}

// Only in a prefix of its own: the service stays registered there until the prefix goes.
void LeaveService(const char* then)
{
    const std::string exe = LatePeer();
    ASSERT_FALSE(exe.empty()) << "HALVANE_LATEPEER_EXE is not set";
    UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << GetLastError();
    const std::string binary = "\"" + exe + "\" --service";
    UniqueScHandle service(CreateServiceA(manager.get(), "HalvaneLatePeer", "HalvaneLatePeer", SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                          binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service) << GetLastError();
    const std::string pid = std::to_string(GetCurrentProcessId());
    const char* arguments[] = {"--after", pid.c_str(), "--then", then};
    const DWORD error = platform::StartTryingOnceMoreAfterASetUpDeath(
        [&] { return StartServiceA(service.get(), 4, arguments) ? ERROR_SUCCESS : GetLastError(); });
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace

TEST(SelfCheck, Fails)
{
    ADD_FAILURE() << "failing is what this test is for";
}

TEST(SelfCheck, LeavesWithZero)
{
    TerminateProcess(GetCurrentProcess(), 0);
}

TEST(SelfCheck, CrashesAfterItsReport)
{
    std::atexit([] {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    });
}

TEST(SelfCheck, RunsAnIllegalInstructionAfterItsReport)
{
    std::atexit([] { __builtin_trap(); });
}

TEST(SelfCheck, DividesByZeroAfterItsReport)
{
    std::atexit([] {
        // Both sides read at run time: the compiler turns a constant dividend into a comparison.
        volatile int dividend = 7;
        volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
    });
}

TEST(SelfCheck, LeavesAPeerThatEndsLater)
{
    LeavePeer("end");
}

TEST(SelfCheck, LeavesAPeerThatCrashesLater)
{
    LeavePeer("crash");
}

TEST(SelfCheck, LeavesAPeerThatStays)
{
    LeavePeer("stay");
}

TEST(SelfCheck, LeavesAServiceThatCrashesLater)
{
    LeaveService("crash");
}

TEST(SelfCheck, LeavesAServiceThatStays)
{
    LeaveService("stay");
}
