// HalvaneLauncher: the launcher service for Windows XP and later.
#include "service/LauncherService.h"

int main(int argc, char** argv)
{
    try {
        return static_cast<int>(launcher::DispatchCommand(launcher::LauncherEdition::XP, argc, argv));
    } catch (...) {
        return static_cast<int>(ERROR_INTERNAL_ERROR);
    }
}
