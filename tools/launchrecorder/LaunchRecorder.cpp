// launchrecorder: stands in for a program the update path starts (the software-update application, msiexec,
// the .NET installer). It appends one line to the file named by HALVANE_RECORDER_LOG:
//   <its own file name>|<working folder>|<its whole command line>
// then waits HALVANE_RECORDER_SLEEP milliseconds (at most 60 s) and exits with HALVANE_RECORDER_EXIT.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name)
{
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
    return n > 0 && n < sizeof(buf) ? std::string(buf) : std::string();
}

}  // namespace

int main()
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string name = self;
    name = name.substr(name.find_last_of('\\') + 1);
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::string log = Env("HALVANE_RECORDER_LOG");
    if (!log.empty()) {
        // One whole line per program, so lines of programs running at once never mix.
        HANDLE file = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 100 && file == INVALID_HANDLE_VALUE; ++i) {
            file = CreateFileA(log.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) Sleep(20);
        }
        std::string line = name + "|" + folder + "|" + GetCommandLineA() + "\n";
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    unsigned long sleep = std::strtoul(Env("HALVANE_RECORDER_SLEEP").c_str(), nullptr, 10);
    Sleep(sleep < 60000 ? sleep : 60000);
    return std::atoi(Env("HALVANE_RECORDER_EXIT").c_str());
}
