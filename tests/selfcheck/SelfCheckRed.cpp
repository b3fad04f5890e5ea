// A test program that must turn a run red: one test fails, one ends the process with exit code 0
// before the run is over, as a Wine program does when its server goes away, and the others pass but
// the process crashes at its exit, after its report was written (under Wine the exit code stays 0),
// each with another kind of fault that Wine reports in its own words.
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
