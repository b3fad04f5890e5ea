// Halvane.exe: the tray program's entry and its one application object.
#include "tray/program/KvqServiceApp.h"

#include <windows.h>

namespace {
CKvqServiceApp theApp;
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return AfxWinMain(instance);
}
