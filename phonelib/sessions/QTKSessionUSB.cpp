// The base session's USB reads (placeholder until the USB utilities are linked in).
#include "phonelib/sessions/QTKSessionUSB.h"

namespace qtk::sessions {

QTKResultCode SessionGetPIDFromSymbolicName(const CString&, CString&)
{
    return QTK_ERR_FAILED;
}

QTKResultCode SessionGetDeviceDescriptor(const CString&, BYTE (&)[18])
{
    return QTK_ERR_INVALID_PARAMETER;
}

QTKResultCode SessionGetStringDescriptor(const CString&, int, CString&)
{
    return QTK_ERR_INVALID_PARAMETER;
}

QTKResultCode SessionGetCustomInterfaceProperty(const CString&, const CString&, std::vector<BYTE>&, DWORD&,
                                                QTKDeviceId)
{
    return QTK_ERR_FAILED;
}

}  // namespace qtk::sessions
