// HlvnInstall: a Windows program without a window that applies an installation or update.
#include "install/Installer.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    try {
        return static_cast<int>(installer::InstallerMain());
    } catch (...) {
        return static_cast<int>(ERROR_INTERNAL_ERROR);
    }
}
