// DIAG frames through the phone's session: written in pieces, the reply read back whole.
#pragma once

#include <memory>
#include <vector>

#include "phonelib/api/QTKTypes.h"

class CQTKSession;
class CQTKSessionListIterator;

// The device's session, kept alive (by a session-list iterator) while this lives; none when no
// session has the id or the library has no session manager.
class CQTKDiagSessionRef {
public:
    explicit CQTKDiagSessionRef(QTKDeviceId deviceId);
    ~CQTKDiagSessionRef();
    CQTKDiagSessionRef(const CQTKDiagSessionRef&) = delete;
    CQTKDiagSessionRef& operator=(const CQTKDiagSessionRef&) = delete;
    CQTKSession* Get() const { return m_session; }

private:
    std::unique_ptr<CQTKSessionListIterator> m_iterator;
    CQTKSession* m_session = nullptr;
};

class CQTKDiagTransport {
public:
    static constexpr DWORD kPieceBytes = 4096;
    static constexpr DWORD kWriteTimeoutMs = 8000;

    CQTKDiagTransport() = default;
    // Clears the port's buffers when the handle is the phone's communication interface: the purge's
    // result (0 or 62), or 0 when nothing was purged.
    virtual QTKResultCode Purge(CQTKSession* session, QTKHandle handle);
    virtual ~CQTKDiagTransport() = default;

    // 0; 7 no session for the device; 9 a write failed or took only part of a piece.
    QTKResultCode SendPackage(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* frame, int length);
    // Reads on channel 2 until the closing 0x7E, a full buffer (the rest of that frame is read and
    // dropped) or the time-out; length is the
    // buffer's size in and the bytes read out. 0; 7 no session; 63 nothing came in time; else the
    // session's read result.
    // With carry: its bytes are taken first, and what a read brings after the frame is put in it,
    // for a caller that reads on past a frame that was not the one it waits for.
    QTKResultCode ReceivePackage(QTKDeviceId deviceId, QTKHandle handle, int channel, BYTE* buffer, int& length,
                                 DWORD timeoutMs, std::vector<BYTE>* carry = nullptr);

private:
    // Reads and drops bytes up to and including the next flag, or until the deadline.
    static void DrainToFlag(CQTKSession& session, QTKHandle handle, ULONGLONG deadline);
};
