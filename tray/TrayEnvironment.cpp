// The running program's folder and the product's registry locations.
#include "tray/TrayEnvironment.h"

#include <vector>

namespace {

CString RunningProgramFolder()
{
    std::vector<wchar_t> name(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0 || n >= name.size()) return CString();
    CString path = WideToAnsiString(name.data());
    int slash = path.ReverseFind('\\');
    return slash < 0 ? CString() : path.Left(slash);
}

}  // namespace

TrayEnvironment TrayEnvironment::ForRunningProgram()
{
    static const CString folder = RunningProgramFolder();  // the program does not move while it runs
    TrayEnvironment env;
    env.programFolder = folder;
    return env;
}

RegLocation InternationalKey()
{
    return RegLocation{HKEY_CURRENT_USER, "Control Panel\\International"};
}
