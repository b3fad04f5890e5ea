// The folder of the module that holds the library's code.
#pragma once

#include "platform/afx/AfxString.h"

// Ends in '\'; empty when it cannot be determined.
CString GetModuleFolder();
