// One phone's DIAG commands: looked up in the DIAG table, framed, written through the phone's
// session under its command mutex, and the reply's payload handed back.
#pragma once

#include <memory>

#include "phonelib/api/QTKTypes.h"

class CQTKDiagPackageHandler;
class CQTKDiagTransport;
class CQTKSession;

class CQTKDiagLauncher {
public:
    static constexpr DWORD kDefaultTimeoutMs = 8000;

    CQTKDiagLauncher();
    // Gives back its hold on the DIAG table.
    virtual ~CQTKDiagLauncher();
    CQTKDiagLauncher(const CQTKDiagLauncher&) = delete;
    CQTKDiagLauncher& operator=(const CQTKDiagLauncher&) = delete;

    // The protocol number from DIAG_PROTOCOL by the session's pid string: 0, or 4 (no session,
    // handle -1, or no pid string; the number stays 0).
    QTKResultCode GetProtocol(CQTKSession* session, QTKHandle handle);
    std::int32_t GetProtocolNumber() const { return m_protocol; }
    // Holds the DIAG table of the protocol number (one hold per launcher): the table's load result.
    QTKResultCode AcquireTable();
    // Protocol 0 only: 0; any other protocol leaves the launcher without one and answers 4.
    QTKResultCode CreatePackageHandler(CQTKSession* session);
    QTKResultCode CreateTransport(CQTKSession* session);

    // The command's reply wait from its row (seconds times 1000); 8000 ms without a row.
    DWORD GetCommandTimeout(const char* command) const;

    // A named command (raw false) or a frame that carries its own CRC and flag (raw true). The reply
    // length is the buffer's size in and the payload's length out (also when it did not fit: 4).
    QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data, int length,
                              BYTE* reply, int* replyLength, bool raw);

private:
    // The request frame; 0 or the builder's failure.
    QTKResultCode BuildRequest(const char* command, const BYTE* data, int length, bool raw,
                               std::unique_ptr<BYTE[]>& owned, const BYTE*& frame, int& framed) const;
    // The reply to the request whose command byte is given, read, checked and copied to the caller;
    // frames that answer another command are dropped while the wait lasts.
    QTKResultCode ReceiveReply(QTKDeviceId deviceId, QTKHandle handle, const char* name, BYTE command, BYTE* reply,
                               int* replyLength, DWORD waitMs);
    // Whether a received frame (still escaped) answers or refuses the command.
    bool Answers(const BYTE* frame, int length, BYTE command) const;

    std::unique_ptr<CQTKDiagPackageHandler> m_handler;
    std::unique_ptr<CQTKDiagTransport> m_transport;
    std::int32_t m_protocol = 0;
    bool m_holdsTable = false;
    std::int32_t m_heldTable = 0;
};
