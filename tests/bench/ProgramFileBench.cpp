// The check of whether a program file runs (the installer's wait, the watchdog, the stop's targets) at
// about 70 processes, against the scan by name that opens every process for its first module: printed,
// never judged, as a timing ratio on a shared machine says nothing certain.
#include "platform/win/ProcessList.h"
#include "tests/service/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace launchertest;

constexpr size_t kProcesses = 70;
constexpr int kRuns = 31;

// Milliseconds of the median run.
template <typename Work>
double MedianMs(Work work)
{
    work();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&end);
        ms.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Other programs up to about 70 processes (under other names, one file), two of the tray program's
// name elsewhere, and the folder's own file not running: the check goes through every process.
TEST(ProgramFileBench, ACheckAtSeventyProcesses)
{
    ProgramFolder folder(L"bench");
    const std::wstring tray = BuiltProgram("HALVANE_FAKETRAY_EXE");
    ASSERT_TRUE(folder.Write(L"Halvane.exe", ReadWholeFile(tray) + "own"));
    const std::wstring others = folder.Root() + L"\\others";
    ASSERT_TRUE(CreateDirectoryW(others.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(others + L"\\FakeTray.ini", FakeTrayIni("idle")));
    ASSERT_TRUE(CopyFileW(tray.c_str(), (others + L"\\Other.exe").c_str(), FALSE));
    std::vector<UniqueHandle> running;
    for (int i = 0; i < 2; ++i) {
        const std::wstring namesake = folder.Root() + L"\\namesake" + std::to_wstring(i);
        ASSERT_TRUE(CreateDirectoryW(namesake.c_str(), nullptr));
        ASSERT_TRUE(WriteWholeFile(namesake + L"\\FakeTray.ini", FakeTrayIni("idle")));
        ASSERT_TRUE(CopyFileW(tray.c_str(), (namesake + L"\\Halvane.exe").c_str(), FALSE));
        running.push_back(StartProgram(namesake + L"\\Halvane.exe"));
    }
    for (int i = 0; platform::EnumerateProcessIds().size() < kProcesses && i < 100; ++i) {
        const std::wstring name = others + L"\\Other" + std::to_wstring(i) + L".exe";
        ASSERT_TRUE(CreateHardLinkW(name.c_str(), (others + L"\\Other.exe").c_str(), nullptr));
        running.push_back(StartProgram(name));
        Sleep(20);
    }
    ASSERT_TRUE(WaitUntil([] { return platform::EnumerateProcessIds().size() >= kProcesses; }, 30000));
    const size_t processes = platform::EnumerateProcessIds().size();

    // As the installer's wait checks: the file identified anew each time; and the scan alone.
    const std::wstring own = folder.File(L"Halvane.exe");
    const double check = MedianMs([&] { EXPECT_FALSE(platform::ProgramFile(own).FindRunning()); });
    const platform::ProgramFile identified(own);
    const double scan = MedianMs([&] { EXPECT_FALSE(identified.FindRunning()); });
    const double byName = MedianMs([] {
        for (DWORD pid : platform::EnumerateProcessIds())
            EXPECT_FALSE(platform::EqualsNoCase(platform::ProcessBaseName(pid), L"Absent.exe"));
    });
    std::printf(
        "program file check at %zu processes: %.2f ms (median of %d; %.2f ms of it the scan), the scan by "
        "name %.2f ms: %.2f of it\n",
        processes, check, kRuns, scan, byName, check / byName);
    for (const UniqueHandle& process : running) TerminateProcess(process.get(), 0);
    for (const UniqueHandle& process : running) WaitForSingleObject(process.get(), 5000);
}

}  // namespace
