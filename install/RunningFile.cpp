// Running processes matched to a program file by the file's identity on its volume.
#include "install/RunningFile.h"

#include "platform/win/ProcessList.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

namespace installer {
namespace {

struct FileIdentity {
    bool known = false;
    DWORD volume = 0;
    ULONGLONG index = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Every spelling of one file opens the same file, which the volume's serial and the file's index name.
FileIdentity IdentityOf(const std::wstring& path)
{
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return {};
    return {true, info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::wstring BaseName(const std::wstring& path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

}  // namespace

bool ProgramFileRuns(const std::wstring& path)
{
    const FileIdentity program = IdentityOf(path);
    const std::wstring name = BaseName(path);
    for (DWORD pid : platform::EnumerateProcessIds()) {
        const std::wstring image = platform::ProcessImagePath(pid);
        if (image.empty()) continue;
        const FileIdentity running = program.known ? IdentityOf(image) : FileIdentity{};
        if (running.known ? running == program : platform::EqualsNoCase(BaseName(image), name)) return true;
    }
    return false;
}

}  // namespace installer
