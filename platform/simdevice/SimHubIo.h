// Answers of the USB hub driver and host-controller driver I/O controls over the simulated tree.
#pragma once

#include "platform/simdevice/SimTree.h"

#include <windows.h>

namespace platform::device::sim {

// Same result convention as DeviceIoControl: FALSE with the Win32 error in 'error'.
// in and out may be the same buffer (METHOD_BUFFERED).
BOOL AnswerHubIoctl(const SimTree& tree, DEVINST hub, DWORD code, const void* in, DWORD inSize, void* out,
                    DWORD outSize, DWORD& returned, DWORD& error);
// The requests AnswerControllerIoctl knows.
bool IsControllerIoctl(DWORD code);
BOOL AnswerControllerIoctl(const SimTree& tree, DEVINST controller, DWORD code, const void* in, DWORD inSize, void* out,
                           DWORD outSize, DWORD& returned, DWORD& error);

}  // namespace platform::device::sim
