// Entry points of the descriptor family: the device descriptor, string descriptors, product id and string.
#include "phonelib/core/QTKApiManager.h"

#include <cstring>

// Fetches USB descriptor data of one device through the session manager and returns it through the
// caller's pointers. Each entry gives QTKForwardToManager a lambda that turns down a null result
// pointer with QTK_ERR_INVALID_PARAMETER before the manager is asked. The last entry offers the
// product string as plain characters, for callers that do not use CString.
extern "C" QTKResultCode QTKGetUSBDeviceDescriptor(std::uint32_t deviceId, QTKUSBDeviceDescriptor* descriptor)
{
    return QTKForwardToManager("QTKGetUSBDeviceDescriptor", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return descriptor ? mgr.GetUSBDeviceDescriptor(id, *descriptor) : QTK_ERR_INVALID_PARAMETER;
    });
}

// The unnamed second argument is ignored.
extern "C" QTKResultCode QTKGetStringDescriptor(std::uint32_t deviceId, std::uint32_t, int selector, std::uint8_t flag,
                                                CString* text)
{
    return QTKForwardToManager("QTKGetStringDescriptor", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return text ? mgr.GetStringDescriptor(id, selector, flag, *text) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetUSBProductID(std::uint32_t deviceId, std::uint16_t* productId)
{
    return QTKForwardToManager("QTKGetUSBProductID", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return productId ? mgr.GetUSBProductID(id, *productId) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetProductStringDescriptor(std::uint32_t deviceId, CString* text)
{
    return QTKForwardToManager("QTKGetProductStringDescriptor", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return text ? mgr.GetProductString(id, *text) : QTK_ERR_INVALID_PARAMETER;
    });
}

// On entry *length is the buffer's size, on return the string's length without the terminator. A
// null buffer is allowed and serves to ask for the length.
extern "C" QTKResultCode QTKGetProductStringDescriptorChar(std::uint32_t deviceId, char* buffer, int* length)
{
    return QTKForwardToManager("QTKGetProductStringDescriptorChar", deviceId,
                               [&](CQTKSessionMgr& mgr, QTKDeviceId id) -> QTKResultCode {
                                   if (!length) return QTK_ERR_INVALID_PARAMETER;
                                   CString product;
                                   // On this failure *length keeps the caller's value.
                                   if (QTKResultCode r = mgr.GetProductString(id, product); r != QTK_OK) return r;
                                   const int size = product.GetLength();
                                   // Decided before *length is overwritten below. Strictly greater
                                   // leaves room for the terminator: a 10-character product needs
                                   // 11, and a caller told 10 must come back with at least 11.
                                   const bool fits = buffer && *length > size;
                                   *length = size;
                                   if (!fits) return QTK_ERR_BUFFER_TOO_SMALL;
                                   // The extra byte copies the terminating null.
                                   std::memcpy(buffer, product.GetString(), static_cast<size_t>(size) + 1);
                                   return QTK_OK;
                               });
}
