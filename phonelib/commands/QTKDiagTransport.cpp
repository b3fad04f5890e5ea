// DIAG frames through the phone's session.
#include "phonelib/commands/QTKDiagTransport.h"

#include <algorithm>
#include <vector>

#include "phonelib/commands/QTKDiagPackageHandler.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionList.h"

namespace {
constexpr int kDataChannel = 2;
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
        // A cut frame gets no reply: fail now rather than wait out the reply time.
        const DWORD wanted = whole ? left : kPieceBytes;
        if (piece != wanted) {
            QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_DIAG, "CQTKDiagTransport::SendPackage - short write");
            return QTK_ERR_WRITE_FAILED;
        }
        frame += wanted;
        left -= wanted;
    }
    return QTK_OK;
}

// Moves what a read brought after the frame's flag into the carry; the frame's length.
static DWORD KeepAfterFlag(BYTE* buffer, const BYTE* flag, DWORD filled, std::vector<BYTE>* carry)
{
    const DWORD frame = static_cast<DWORD>(flag - buffer) + 1;
    if (carry) carry->insert(carry->begin(), buffer + frame, buffer + filled);
    return frame;
}

QTKResultCode CQTKDiagTransport::ReceivePackage(QTKDeviceId deviceId, QTKHandle handle, int, BYTE* buffer, int& length,
                                                DWORD timeoutMs, std::vector<BYTE>* carry)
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
    if (carry && !carry->empty()) {
        got = static_cast<DWORD>(std::min<std::size_t>(capacity, carry->size()));
        std::copy(carry->begin(), carry->begin() + got, buffer);
        carry->erase(carry->begin(), carry->begin() + got);
        const BYTE* flag = std::find(buffer, buffer + got, CQTKDiagPackageHandler::kFlag);
        if (flag != buffer + got) {
            length = static_cast<int>(KeepAfterFlag(buffer, flag, got, carry));
            return QTK_OK;
        }
        if (got == capacity) DrainToFlag(*session, handle, deadline);
    }
    for (DWORD waitMs = timeoutMs, reads = 0; got < capacity; ++reads) {
        CQTKInterfaceInfo record;
        // The interface was removed (the phone unplugged): its handle must not be used again.
        if (reads != 0 && session->GetInterfaceByHandle(handle, record) != 0) {
            length = static_cast<int>(got);
            return QTK_ERR_READ_FAILED;
        }
        DWORD n = capacity - got;
        const int option = reads == 0 ? CQTKSession::kReadDiagReply : CQTKSession::kReadRestOfReply;
        QTKResultCode r = session->ReadData(handle, kDataChannel, buffer + got, n, waitMs, option);
        if (r != QTK_OK) {
            if (r == QTK_ERR_TIMEOUT && got != 0)
                break;  // what came is parsed (and refused when it is not a whole frame)
            length = static_cast<int>(got);
            return r;
        }
        n = std::min(n, capacity - got);
        const BYTE* end = std::find(buffer + got, buffer + got + n, CQTKDiagPackageHandler::kFlag);
        if (end != buffer + got + n) {
            got = KeepAfterFlag(buffer, end, got + n, carry);
            break;
        }
        got += n;
        const ULONGLONG now = GetTickCount64();
        if (got == capacity) {
            // The rest of an overlong frame would be the next command's first read.
            DrainToFlag(*session, handle, deadline);
            break;
        }
        if (now >= deadline) break;
        waitMs = static_cast<DWORD>(deadline - now);
        if (n == 0) Sleep(std::min(kEmptyReadPauseMs, waitMs));
    }
    if (got == capacity && std::find(buffer, buffer + got, CQTKDiagPackageHandler::kFlag) == buffer + got && carry &&
        !carry->empty())
        carry->clear();  // the carried bytes were part of the overlong frame
    length = static_cast<int>(got);
    return got == 0 ? QTK_ERR_TIMEOUT : QTK_OK;
}

void CQTKDiagTransport::DrainToFlag(CQTKSession& session, QTKHandle handle, ULONGLONG deadline)
{
    BYTE scratch[256];
    for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
        DWORD n = sizeof(scratch);
        if (session.ReadData(handle, kDataChannel, scratch, n, static_cast<DWORD>(deadline - now),
                             CQTKSession::kReadRestOfReply) != QTK_OK)
            return;
        n = std::min<DWORD>(n, sizeof(scratch));
        if (std::find(scratch, scratch + n, CQTKDiagPackageHandler::kFlag) != scratch + n) return;
        if (n == 0) Sleep(kEmptyReadPauseMs);
    }
}
