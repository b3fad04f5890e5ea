// Module folder: found from an address inside the library, not from the program's name.
#include "phonelib/detect/QTKModuleFolder.h"

#include <windows.h>

#include <vector>

// Turns the handle of the module that holds this code into its folder by cutting the full path
// just after the last backslash.
CString GetModuleFolder()
{
    HMODULE module = GetLibraryModule();
    if (!module) return CString();
    std::vector<wchar_t> name(32768, L'\0');
    DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    // A path that does not fit the buffer returns the buffer's full size, so that value counts as
    // failure too.
    if (n == 0 || n >= name.size()) return CString();
    CString path = WideToAnsiString(name.data());
    int slash = path.ReverseFind('\\');
    return slash < 0 ? CString() : path.Left(slash + 1);
}

HMODULE GetLibraryModule()
{
    HMODULE module = nullptr;
    // The reference count stays unchanged, so a caller must not free the handle.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetLibraryModule), &module))
        return nullptr;
    return module;
}
