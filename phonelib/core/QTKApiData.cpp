// The raw read and write entry points: no log lines of their own, 123 before initialisation.
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKSessionMgr.h"

namespace {
// Passes raw reads and writes straight to the session manager. Both paths bypass QTKForwardEntry
// and so repeat its protection themselves: the exception guard outside, the gate inside it, then
// the manager. QTKReadData is QTKReadDataEx with a fixed extra.
constexpr int kDefaultReadExtra = 16;
}  // namespace

extern "C" QTKResultCode QTKReadDataEx(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer,
                                       DWORD* length, DWORD timeoutMs, int extra)
{
    return QTKGuardedCall("QTKReadDataEx", static_cast<QTKDeviceId>(deviceId), [&]() -> QTKResultCode {
        // Must be taken before the manager is fetched and held until the read returns; otherwise
        // shutdown could free the manager in between.
        qtk::gate::Use inside;
        // A refused gate and a missing manager both give null, so one test covers both.
        CQTKSessionMgr* mgr = inside ? CQTKSessionMgr::GetInstance() : nullptr;
        if (!mgr) return QTK_ERR_NOT_INITIALIZED;
        if (!length) return QTK_ERR_INVALID_PARAMETER;
        return mgr->ReadData(static_cast<QTKDeviceId>(deviceId), handle, channel, buffer, *length, timeoutMs, extra);
    });
}

extern "C" QTKResultCode QTKReadData(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer, DWORD* length,
                                     DWORD timeoutMs)
{
    // A failure caught by the guard therefore carries the name QTKReadDataEx.
    return QTKReadDataEx(deviceId, handle, channel, buffer, length, timeoutMs, kDefaultReadExtra);
}

extern "C" QTKResultCode QTKWriteData(std::uint32_t deviceId, QTKHandle handle, int channel, const BYTE* data,
                                      DWORD* length, DWORD timeoutMs)
{
    return QTKGuardedCall("QTKWriteData", static_cast<QTKDeviceId>(deviceId), [&]() -> QTKResultCode {
        qtk::gate::Use inside;
        CQTKSessionMgr* mgr = inside ? CQTKSessionMgr::GetInstance() : nullptr;
        if (!mgr) return QTK_ERR_NOT_INITIALIZED;
        if (!length) return QTK_ERR_INVALID_PARAMETER;
        return mgr->WriteData(static_cast<QTKDeviceId>(deviceId), handle, channel, data, *length, timeoutMs);
    });
}
