// The raw read and write entry points: no log lines of their own, 123 before initialisation.
#include "phonelib/core/QTKApi.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"

namespace {
constexpr int kDefaultReadExtra = 16;

// The session that reads or writes for the device; 4 for handle -1, 7 without a session.
QTKResultCode FindSession(std::uint32_t deviceId, QTKHandle handle, const char* op, CQTKSession*& session)
{
    session = nullptr;
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return QTK_ERR_NOT_INITIALIZED;
    const QTKDeviceId id = static_cast<QTKDeviceId>(deviceId);
    if (handle == QTK_INVALID_HANDLE) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSessionMgr::%s - Invalid handle", op);
        return QTK_ERR_INVALID_PARAMETER;
    }
    session = mgr->GetSessionByDeviceId(id);
    if (!session) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "%sSessionMgr::%s - Invalid DeviceId",
               op[0] == 'R' ? "QTK" : "CQTK", op);  // the read's line has always been "QTKSessionMgr::"
        return QTK_ERR_DEVICE_NOT_FOUND;
    }
    return QTK_OK;
}
}  // namespace

extern "C" QTKResultCode QTKReadDataEx(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer,
                                       DWORD* length, DWORD timeoutMs, int extra)
{
    if (!length) return QTKIsInitialized() ? QTK_ERR_INVALID_PARAMETER : QTK_ERR_NOT_INITIALIZED;
    CQTKSession* session = nullptr;
    if (QTKResultCode r = FindSession(deviceId, handle, "ReadData", session); r != QTK_OK) return r;
    return session->ReadData(handle, channel, buffer, *length, timeoutMs, extra);
}

extern "C" QTKResultCode QTKReadData(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer,
                                     DWORD* length, DWORD timeoutMs)
{
    return QTKReadDataEx(deviceId, handle, channel, buffer, length, timeoutMs, kDefaultReadExtra);
}

extern "C" QTKResultCode QTKWriteData(std::uint32_t deviceId, QTKHandle handle, int channel, const BYTE* data,
                                      DWORD* length, DWORD timeoutMs)
{
    if (!length) return QTKIsInitialized() ? QTK_ERR_INVALID_PARAMETER : QTK_ERR_NOT_INITIALIZED;
    CQTKSession* session = nullptr;
    if (QTKResultCode r = FindSession(deviceId, handle, "WriteData", session); r != QTK_OK) return r;
    return session->WriteData(handle, channel, data, *length, timeoutMs) ? QTK_OK : QTK_ERR_WRITE_FAILED;
}
