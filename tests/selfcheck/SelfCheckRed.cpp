// A test program that must turn a run red: one test fails, the other ends the process with exit
// code 0 before the run is over, as a Wine program does when its server goes away.
#include <gtest/gtest.h>

#include <windows.h>

TEST(SelfCheck, Fails)
{
    ADD_FAILURE() << "failing is what this test is for";
}

TEST(SelfCheck, LeavesWithZero)
{
    TerminateProcess(GetCurrentProcess(), 0);
}
