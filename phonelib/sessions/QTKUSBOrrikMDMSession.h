// The modem session of an Orrik phone: overlapped I/O on its modem ports (the OBEX port stays
// synchronous), and a read only after a write.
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
    // 0 with no bytes unless something was written since the last read. An overlapped read not done
    // within ORRIK_READ_WAIT (MODEM_PARAMS, 10000 ms) is cancelled and answers 63, with the bytes that
    // came before the cancel; 62 when the read fails.
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    // An overlapped write not done within ORRIK_WRITE_WAIT (8000 ms) is cancelled and fails, length
    // holding the bytes written.
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;

    // The "AT\r" probe over the port's own overlapped requests: synchronous I/O on an overlapped
    // handle is not reliable, and a read must end within its wait.
    bool IsModemValid(QTKHandle handle) override;

    virtual QTKInterfaceType AddMDMInterface(const CString& link, const CString& description);

protected:
    // Records an open, configured port; an overlapped one gets its own request record and event.
    // 17, or 0 (the port closed) when the event cannot be made. Call with the interface lock held.
    QTKInterfaceType TakeUpPort(const CString& link, const CString& description, HANDLE port, bool overlapped);

private:
    // One port's request: what the system may still use while an I/O is in progress.
    struct PortRequest {
        OVERLAPPED ov{};
        UniqueHandle event;
        std::vector<BYTE> bytes;
    };
    // The port's request, or nullptr for a port without one (or one given up after a lost cancel).
    PortRequest* RequestOf(HANDLE port);
    // Starts one overlapped transfer and waits up to waitMs; 0, 62 or 63 (cancelled) with the count.
    QTKResultCode Transfer(HANDLE port, PortRequest& request, bool write, DWORD& count, DWORD waitMs);
    bool Settle(HANDLE port, PortRequest& request, DWORD& count);
    // One synchronous read or write on the OBEX port; false (logged) when it fails.
    bool ObexTransfer(HANDLE port, bool write, BYTE* buffer, DWORD& length);

    CCriticalSection m_requestLock;
    std::map<HANDLE, std::unique_ptr<PortRequest>> m_requests;
    std::atomic<QTKHandle> m_obexHandle{QTK_INVALID_HANDLE};
    std::atomic<int> m_readGate{1};
};
