// The USB and Plug-and-Play reads the base session needs, in one place so that the sessions depend on
// the USB utilities only here.
#pragma once

#include "phonelib/api/QTKTypes.h"

#include <vector>

namespace qtk::sessions {

// The link's "pid_xxxx" text; 0, 1 (none found) or 4.
QTKResultCode SessionGetPIDFromSymbolicName(const CString& link, CString& pid);
// The 18-byte USB device descriptor of the device that holds the link.
QTKResultCode SessionGetDeviceDescriptor(const CString& link, BYTE (&descriptor)[18]);
// String descriptor `index` of the device that holds the link (the explicit-index form).
QTKResultCode SessionGetStringDescriptor(const CString& link, int index, CString& text);
// A value of the interface's device key: 0 with its bytes and registry type, or 1.
QTKResultCode SessionGetCustomInterfaceProperty(const CString& link, const CString& valueName, std::vector<BYTE>& data,
                                                DWORD& type, QTKDeviceId deviceId);

}  // namespace qtk::sessions
