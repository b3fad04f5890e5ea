// The folder of the module that holds the library's code.
#pragma once

#include "platform/afx/AfxString.h"

#include <windows.h>

// Ends in '\'; empty when it cannot be determined.
CString GetModuleFolder();
// The module that holds the library's code (its resources live there), whatever program loaded it.
HMODULE GetLibraryModule();
