// The running program's folder and the product's registry locations.
#include "tray/TrayEnvironment.h"

#include <vector>

TrayEnvironment TrayEnvironment::ForRunningProgram()
{
    TrayEnvironment env;
    std::vector<wchar_t> name(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n != 0 && n < name.size()) {
        CString path = WideToAnsiString(name.data());
        int slash = path.ReverseFind('\\');
        if (slash >= 0)
            env.programFolder = path.Left(slash);
    }
    return env;
}

RegLocation InternationalKey()
{
    return RegLocation{HKEY_CURRENT_USER, "Control Panel\\International"};
}
