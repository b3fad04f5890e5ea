// recorder: stands in for a program the tray program starts or looks for (a browser, the maker's
// programs). It appends its command line to the file that HALVANE_RECORDER_FILE names, then stays
// running for HALVANE_RECORDER_STAY_MS milliseconds (0 when unset; at most 120000) and ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    char file[MAX_PATH * 4] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_RECORDER_FILE", file, sizeof(file));
    if (n > 0 && n < sizeof(file)) {
        if (FILE* f = std::fopen(file, "ab")) {
            std::fprintf(f, "%s\n", GetCommandLineA());
            std::fclose(f);
        }
    }
    char stay[32] = {};
    n = GetEnvironmentVariableA("HALVANE_RECORDER_STAY_MS", stay, sizeof(stay));
    unsigned long ms = n > 0 && n < sizeof(stay) ? std::strtoul(stay, nullptr, 10) : 0;
    Sleep(ms > 120000 ? 120000 : static_cast<DWORD>(ms));
    return 0;
}
