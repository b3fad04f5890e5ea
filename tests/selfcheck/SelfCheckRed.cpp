// A test program that must turn a run red: one test fails, one ends the process with exit code 0
// before the run is over, as a Wine program does when its server goes away, and one passes but the
// process crashes at its exit, after its report was written (under Wine the exit code stays 0).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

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
