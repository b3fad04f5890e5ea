// fakelauncher: a stand-in for the service program as the installer runs it. Copied into a test's
// program folder and its update as the service program, it appends "<pid> <option>" to
// FakeLauncher.log beside it and answers 0. On -i, while HALVANE_FAKELAUNCHER_HOLD names an event, it
// first appends "<pid> held" and stays until that event is set; it always ends by itself within
// kLifetimeMs.
#include "platform/win/ProcessList.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <string>

namespace {

constexpr DWORD kLifetimeMs = 60000;

void Log(const std::wstring& folder, const std::string& event)
{
    UniqueHandle file(CreateFileW((folder + L"\\FakeLauncher.log").c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string line = std::to_string(GetCurrentProcessId()) + " " + event + "\r\n";
    DWORD written = 0;
    if (file) WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring folder = platform::ParentFolder(platform::ModuleFilePath());
    const std::wstring option = argc > 1 ? argv[1] : L"";
    Log(folder, std::string(option.begin(), option.end()));
    wchar_t name[128] = {};
    const DWORD n = GetEnvironmentVariableW(L"HALVANE_FAKELAUNCHER_HOLD", name, 128);
    if (option == L"-i" && n > 0 && n < 128) {
        UniqueHandle release(OpenEventW(SYNCHRONIZE, FALSE, name));
        Log(folder, release ? "held" : "no event");
        if (release) WaitForSingleObject(release.get(), kLifetimeMs);
    }
    return 0;
}
