// DIAG frames through the phone's session.
#include "phonelib/commands/QTKDiagTransport.h"

#include <algorithm>

#include "phonelib/commands/QTKDiagPackageHandler.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"

namespace {
constexpr int kDataChannel = 2;
constexpr int kReadOption = 16;
// A session that answers an empty read at once is asked again after this pause, not in a spin.
constexpr DWORD kEmptyReadPauseMs = 20;
}  // namespace

CQTKDiagSessionRef::CQTKDiagSessionRef(QTKDeviceId deviceId)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return;
    m_iterator = std::make_unique<CQTKSessionListIterator>(mgr->GetSessionList());
    if (m_iterator->FindByDeviceId(deviceId, true)) m_session = m_iterator->GetSession();
}

CQTKDiagSessionRef::~CQTKDiagSessionRef() = default;

QTKResultCode CQTKDiagTransport::Purge(CQTKSession* session, QTKHandle handle)
{
    if (!session || handle == QTK_INVALID_HANDLE ||
        session->FindInterfaceHandle("Corvalin Communication Interface") != handle)
        return QTK_OK;
    return PurgeComm(reinterpret_cast<HANDLE>(handle), PURGE_RXCLEAR | PURGE_TXCLEAR) ? QTK_OK : QTK_ERR_IO;
}

QTKResultCode CQTKDiagTransport::SendPackage(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* frame,
                                             int length)
{
    CQTKDiagSessionRef ref(deviceId);
    CQTKSession* session = ref.Get();
    if (!session) return QTK_ERR_DEVICE_NOT_FOUND;
    Purge(session, handle);
    DWORD left = length > 0 ? static_cast<DWORD>(length) : 0;
    while (left > 0) {
        const bool whole = left <= kPieceBytes;
        DWORD piece = whole ? left : kPieceBytes;
        if (!session->WriteData(handle, channel, frame, piece, kWriteTimeoutMs)) {
            QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_DIAG,
                   whole ? "CQTKDiagTransport::SendPackage - failed to send package"
                         : "CQTKDiagTransport::SendPackage -- failed to send package.");
            return QTK_ERR_WRITE_FAILED;
        }
        const DWORD sent = whole ? left : kPieceBytes;
        frame += sent;
        left -= sent;
    }
    return QTK_OK;
}

QTKResultCode CQTKDiagTransport::ReceivePackage(QTKDeviceId deviceId, QTKHandle handle, int, BYTE* buffer, int& length,
                                                DWORD timeoutMs)
{
    CQTKDiagSessionRef ref(deviceId);
    CQTKSession* session = ref.Get();
    if (!session) return QTK_ERR_DEVICE_NOT_FOUND;
    const DWORD capacity = buffer && length > 0 ? static_cast<DWORD>(length) : 0;
    length = 0;
    if (capacity == 0) return QTK_ERR_INVALID_PARAMETER;
    // A reply may come in several reads: keep reading until its flag, a full buffer or the deadline.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    DWORD got = 0;
    for (DWORD waitMs = timeoutMs, reads = 0;; ++reads) {
        CQTKInterfaceInfo record;
        // The interface was removed (the phone unplugged): its handle must not be used again.
        if (reads != 0 && session->GetInterfaceByHandle(handle, record) != 0) {
            length = static_cast<int>(got);
            return QTK_ERR_READ_FAILED;
        }
        DWORD n = capacity - got;
        QTKResultCode r = session->ReadData(handle, kDataChannel, buffer + got, n, waitMs, kReadOption);
        if (r != QTK_OK) {
            if (r == QTK_ERR_TIMEOUT && got != 0)
                break;  // what came is parsed (and refused when it is not a whole frame)
            length = static_cast<int>(got);
            return r;
        }
        n = std::min(n, capacity - got);
        const BYTE* end = std::find(buffer + got, buffer + got + n, CQTKDiagPackageHandler::kFlag);
        if (end != buffer + got + n) {
            got = static_cast<DWORD>(end - buffer) + 1;
            break;
        }
        got += n;
        const ULONGLONG now = GetTickCount64();
        if (got == capacity || now >= deadline) break;
        waitMs = static_cast<DWORD>(deadline - now);
        if (n == 0) Sleep(std::min(kEmptyReadPauseMs, waitMs));
    }
    length = static_cast<int>(got);
    return got == 0 ? QTK_ERR_TIMEOUT : QTK_OK;
}
