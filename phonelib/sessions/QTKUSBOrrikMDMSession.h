// The modem session of an Orrik phone: each modem port's overlapped requests go through a request
// record of its own, the OBEX port's through the modem session's blocking transfers, and a read only
// after a write.
#pragma once

#include "phonelib/sessions/QTKUSBMDMSession.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class CQTKUSBOrrikMDMSession : public CQTKUSBMDMSession {
public:
    static constexpr const char* kObexDescription = "Corvalin OBEX Communication Interface";

    CQTKUSBOrrikMDMSession() = default;
    ~CQTKUSBOrrikMDMSession() override;

    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    // 0 with no bytes unless something was written since the last read or the read asks for the rest
    // of a reply (kReadRestOfReply). An overlapped read not done
    // within ORRIK_READ_WAIT (MODEM_PARAMS, 10000 ms) is cancelled and answers 63, with the bytes that
    // came before the cancel; 62 when the read fails.
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    // An overlapped write not done within ORRIK_WRITE_WAIT (8000 ms) is cancelled and fails, length
    // holding the bytes written.
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;

    // The "AT\r" probe over the port's own request record, so that a read ends within its wait.
    bool IsModemValid(QTKHandle handle) override;

    virtual QTKInterfaceType AddMDMInterface(const CString& link, const CString& description);

protected:
    // Records an open, configured port; one with a request record (every port but OBEX) gets its own
    // record and event. 17, or 0 (the port closed) when the event cannot be made. Call with the
    // interface lock held.
    QTKInterfaceType TakeUpPort(const CString& link, const CString& description, HANDLE port, bool ownRequest);

private:
    // One port's request: what the system may still use while an I/O is in progress.
    struct PortRequest {
        std::unique_ptr<qtk::sessions::OverlappedRequest> request;
        std::vector<BYTE> bytes;
    };
    // The port's request, or null for a port without one (or one given up after a lost cancel). Held
    // by the caller for its transfer, so a record replaced meanwhile is not freed under it.
    std::shared_ptr<PortRequest> RequestOf(HANDLE port);
    // One overlapped transfer of the record's bytes, waited for up to waitMs: 0, 62, or 63 when it
    // was not done in time (cancelled, count holding what came before).
    QTKResultCode Transfer(HANDLE port, PortRequest& record, bool write, DWORD& count, DWORD waitMs);
    // A record whose cancelled request did not end is never freed or used again.
    void GiveUp(HANDLE port);
    // One blocking read or write on the OBEX port; false (logged) when it fails.
    bool ObexTransfer(QTKHandle handle, bool write, BYTE* buffer, DWORD& length);

    CQTKCriticalSection m_requestLock;
    std::map<HANDLE, std::shared_ptr<PortRequest>> m_requests;
    std::atomic<QTKHandle> m_obexHandle{QTK_INVALID_HANDLE};
    std::atomic<int> m_readGate{1};
};
