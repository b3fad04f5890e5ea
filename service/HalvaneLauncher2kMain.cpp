// HalvaneLauncher2k: the launcher service for Windows 2000.
#include "service/LauncherService.h"

int main(int argc, char** argv)
{
    try {
        return static_cast<int>(launcher::DispatchCommand(launcher::LauncherEdition::Windows2000, argc, argv));
    } catch (...) {
        return static_cast<int>(ERROR_INTERNAL_ERROR);
    }
}
