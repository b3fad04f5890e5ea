// A start that hands the child one handle and nothing else.
#include "platform/win/ProcessStart.h"

#include "platform/win/UniqueHandle.h"

#include <vector>

namespace platform {

DWORD CreateProcessInheritingOnly(HANDLE handle, const std::wstring& program, std::wstring& commandLine, DWORD flags,
                                  const std::wstring& folder, const STARTUPINFOW& startup, PROCESS_INFORMATION& started)
{
    // Our own handle stays uninheritable: a start elsewhere that inherits handles never gets it.
    UniqueHandle inherited;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), inherited.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return GetLastError();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<BYTE> room(size ? size : 1);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return GetLastError();
    HANDLE only = inherited.get();
    DWORD error = ERROR_SUCCESS;
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &only, sizeof(only), nullptr,
                                   nullptr)) {
        error = GetLastError();
    } else {
        STARTUPINFOEXW extended{};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof(extended);
        extended.lpAttributeList = attributes;
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(), &extended.StartupInfo,
                            &started))
            error = GetLastError();
    }
    DeleteProcThreadAttributeList(attributes);
    return error;
}

}  // namespace platform
