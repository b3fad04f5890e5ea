// The vendor check against QTK_VIDS as the list grows, in units of one read of the list: printed, never
// judged, as a timing ratio on a shared machine says nothing certain.
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMeasureMs = 300;

const CString kUnknownVendor = "\\\\?\\usb#vid_9999&pid_0001#5&1&0&1#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";

void WriteVendors(const testsupport::ScratchDir& dir, int keys)
{
    std::string ini = "[QTK_VIDS]\r\n";
    for (int i = 0; i < keys; ++i) ini += "VID_" + std::to_string(i) + "=vid_" + std::to_string(10000 + i) + "\r\n";
    EXPECT_TRUE(testsupport::WriteFileText(dir.File("QTK.ini"), ini));
}

// Seconds per run of the work, repeated for a while.
template <typename Work>
double Cost(Work work)
{
    work();  // also warms the file cache
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int runs = 0;
    do {
        work();
        ++runs;
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000 < static_cast<LONGLONG>(kMeasureMs) * frequency.QuadPart);
    return static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart / runs;
}

// A vendor that no key names is checked against the whole list. The floor is one read of the list:
// a check that reads the file once per key would cost about as many such reads as there are keys.
TEST(VendorCheckBench, ACheckCostsAboutOneReadOfTheListHoweverLong)
{
    testsupport::ScratchDir dir("vidbench");
    CQTKSettings::SetIniFilePath(dir.Path());
    const CString ini = dir.File("QTK.ini");
    for (int keys : {400, 4000}) {
        WriteVendors(dir, keys);
        std::vector<char> section(1 << 20);
        const double read = Cost(
            [&] { GetPrivateProfileSectionA("QTK_VIDS", section.data(), static_cast<DWORD>(section.size()), ini); });
        const double check = Cost([] { EXPECT_FALSE(CQTKUSBUtilities::IsKnownVendor(kUnknownVendor)); });
        const double ratio = check / read;
        std::printf("vendor check against %d QTK_VIDS keys: %.2f ms, %.1f reads of the section\n", keys, check * 1000,
                    ratio);
    }
    CQTKSettings::SetIniFilePath(CString());
}

}  // namespace
