// The base session's USB reads, through the USB and Plug-and-Play utilities.
#include "phonelib/sessions/QTKSessionUSB.h"

#include "phonelib/detect/QTKUSBUtilities.h"

namespace qtk::sessions {

// Forwards the base session's descriptor, PID and property reads to the USB utilities and hands
// their result codes back unchanged.
QTKResultCode SessionGetPIDFromSymbolicName(const CString& link, CString& pid)
{
    return CQTKUSBUtilities::GetPIDFromSymbolicName(link, pid);
}

QTKResultCode SessionGetDeviceDescriptor(const CString& link, BYTE (&descriptor)[18])
{
    return CQTKUSBUtilities::GetDeviceDescriptor(link, descriptor);
}

QTKResultCode SessionGetStringDescriptor(const CString& link, int index, CString& text)
{
    return CQTKUSBUtilities::GetStringDescriptor(link, CQTKUSBUtilities::STRING_BY_INDEX, text, index);
}

QTKResultCode SessionGetCustomInterfaceProperty(const CString& link, const CString& valueName, std::vector<BYTE>& data,
                                                DWORD& type, QTKDeviceId deviceId)
{
    DWORD size = 0;
    QTKResultCode r = CQTKUSBUtilities::GetCustomInterfaceProperty(link, valueName, data, size, type, deviceId);
    // The buffer is only ever cut down to the reported size: 64 bytes with a size of 10 become 10.
    // As size starts at 0, a call that leaves it alone ends with no data.
    if (size < data.size()) data.resize(size);
    return r;
}

}  // namespace qtk::sessions
