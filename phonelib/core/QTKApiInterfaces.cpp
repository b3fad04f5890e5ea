// Entry points of the interface family: handles, interface lists, numbers, descriptors and names.
#include "phonelib/core/QTKApiManager.h"
#include "phonelib/core/QTKSessionMgr.h"

namespace {

using ListService = QTKResultCode (CQTKSessionMgr::*)(QTKDeviceId, QTKHandle*, CString*, int&);

// Answers questions about a device's interfaces by passing them to the session manager. The three
// list entries share one signature, so they go through ForwardList, which calls the manager method
// it is given as a member pointer; the others bring their own lambda. Either way the pointer that
// the manager needs as a reference is tested first, and null gives QTK_ERR_INVALID_PARAMETER
// without a call to the manager.
QTKResultCode ForwardList(const char* name, std::uint32_t deviceId, ListService service, QTKHandle* handles,
                          CString* names, int* count)
{
    return QTKForwardToManager(name, deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        // Only count is tested; handles and names go on as given, null included. The service takes
        // count as a reference, so it can read the caller's value and write a new one.
        return count ? (mgr.*service)(id, handles, names, *count) : QTK_ERR_INVALID_PARAMETER;
    });
}

}  // namespace

// The name is a CString by value despite the C linkage, so callers must be built with a matching
// CString class.
extern "C" QTKResultCode QTKGetInterfaceHandle(std::uint32_t deviceId, CString name, QTKHandle* handle)
{
    return QTKForwardToManager("QTKGetInterfaceHandle", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return handle ? mgr.GetInterfaceHandle(id, name, *handle) : QTK_ERR_INVALID_PARAMETER;
    });
}

// Has the same checks and arguments as QTKGetInterfaceHandle; only the manager method differs, so
// keep the two in step.
extern "C" QTKResultCode QTKFindInterfaceHandle(std::uint32_t deviceId, CString name, QTKHandle* handle)
{
    return QTKForwardToManager("QTKFindInterfaceHandle", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return handle ? mgr.FindInterfaceHandle(id, name, *handle) : QTK_ERR_INVALID_PARAMETER;
    });
}

// Here the name is an input, yet it comes as a pointer, unlike in the two lookups above, and so
// needs the null test.
extern "C" QTKResultCode QTKReleaseInterfaceHandle(std::uint32_t deviceId, const CString* name)
{
    return QTKForwardToManager("QTKReleaseInterfaceHandle", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return name ? mgr.ReleaseInterfaceHandle(id, *name) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetAllInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count)
{
    // A method passed here must match ListService exactly, with count as an int reference; one
    // with other parameters does not compile.
    return ForwardList("QTKGetAllInterface", deviceId, &CQTKSessionMgr::GetAllInterface, handles, names, count);
}

extern "C" QTKResultCode QTKFindFlashInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count)
{
    return ForwardList("QTKFindFlashInterface", deviceId, &CQTKSessionMgr::FindFlashInterface, handles, names, count);
}

extern "C" QTKResultCode QTKGetFlashInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count)
{
    return ForwardList("QTKGetFlashInterface", deviceId, &CQTKSessionMgr::GetFlashInterface, handles, names, count);
}

extern "C" QTKResultCode QTKGetNumberofEndpoints(std::uint32_t deviceId, CString name, std::uint32_t* count)
{
    return QTKForwardToManager("QTKGetNumberofEndpoints", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return count ? mgr.GetNumberofEndpoints(id, name, *count) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetInterfaceNumber(std::uint32_t deviceId, CString name, std::uint32_t* number)
{
    return QTKForwardToManager("QTKGetInterfaceNumber", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return number ? mgr.GetInterfaceNumber(id, name, *number) : QTK_ERR_INVALID_PARAMETER;
    });
}

// Takes the interface by handle, where the neighbouring queries take its name, and returns a
// single byte.
extern "C" QTKResultCode QTKGetInterfaceDescriptorValue(std::uint32_t deviceId, QTKHandle handle, int selector,
                                                        BYTE* value)
{
    return QTKForwardToManager("QTKGetInterfaceDescriptorValue", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return value ? mgr.GetInterfaceDescriptorValue(id, handle, selector, *value) : QTK_ERR_INVALID_PARAMETER;
    });
}

extern "C" QTKResultCode QTKGetInterfaceMapping(QTKInterfaceMapping* mapping, std::uint8_t toName,
                                                std::uint32_t deviceId)
{
    return QTKForwardToManager("QTKGetInterfaceMapping", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        // Type and name are both handed over from the caller's structure, so both must be in a
        // usable state whichever way the mapping goes. toName is reduced to a bool: 2 acts like 1.
        return mapping ? mgr.GetInterfaceMapping(mapping->type, mapping->name, toName != 0, id)
                       : QTK_ERR_INVALID_PARAMETER;
    });
}

// The result pointer stands before the interface name here, while the other name queries put it
// last.
extern "C" QTKResultCode QTKGetComPortName(std::uint32_t deviceId, CString* port, CString name)
{
    return QTKForwardToManager("QTKGetComPortName", deviceId, [&](CQTKSessionMgr& mgr, QTKDeviceId id) {
        return port ? mgr.GetComPortName(id, *port, name) : QTK_ERR_INVALID_PARAMETER;
    });
}
