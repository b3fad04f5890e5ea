// The session over a phone's modem (COM) ports: opened and configured with the Win32 serial API,
// probed with AT commands, read and written one blocking transfer at a time (overlapped underneath,
// so that a removal can end one that waits on the port).
#pragma once

#include "phonelib/sessions/QTKSession.h"

namespace qtk::sessions {
class OverlappedRequest;
}

class CQTKUSBMDMSession : public CQTKSession {
public:
    static constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;
    // The log lines of a failed step of ConfigurePort; each but the first takes the Windows error.
    struct PortSetupLines {
        const char* purge;
        const char* timeouts;
        const char* clear;
        const char* getState;
        const char* setState;
    };

    CQTKUSBMDMSession();
    ~CQTKUSBMDMSession() override;

    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    int CloseInterface(CString description) override;
    bool RemoveAllInterfaces() override;
    void CloseAllInterfaces() override;
    QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type) override;
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    bool GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber) override;
    CString GetSessionName() override;
    void SetSessionName(CString name) override;
    bool IsModemValid(QTKHandle handle) override;
    bool IsDeviceValid(const CString& description) override;
    int TestModem(QTKHandle handle) override;
    bool ActiveDiagMode(CString description) override;
    bool IsInDiagMode(const CString& description) override;

    QTKInterfaceType AddInterfaceWithRetry(const CString& link, const CString& description);
    bool IsInChargingMode(const CString& description);
    CQTKMutex& GetOwnMutex() { return m_ownMutex; }

    // COMMTIMEOUTS of a link's product id from section PID_SETTINGS (pid_xxxx, then pid_default).
    static COMMTIMEOUTS ReadTimeouts(const CString& link);
    // The port to open for a link: "\\.\COMn" from the interface's PortName, else the link itself.
    static CString PortPath(const CString& link, QTKDeviceId deviceId);

protected:
    // How one overlapped transfer on a port ended.
    enum class PortOutcome {
        DoneAtOnce,  // the call itself completed it
        Done,        // completed after a wait; one that the port's own time-outs end short counts too
        Failed,      // the call failed or completed with an error (a removal's cancel among them)
        TimedOut,    // not done within the wait: cancelled and ended, done holds what came before
        Stopped,     // the thread was asked to stop: cancelled and ended
        Lost,        // a cancel did not end it: the record and the buffer may still be written into
    };

    // Purges an open port and sets its time-outs and line settings; false (with the log line) when a
    // step fails.
    bool ConfigurePort(HANDLE port, const COMMTIMEOUTS& timeouts, const PortSetupLines& lines);
    // The interface-descriptor bytes 2 to 8 of the link's interface, read from the parent hub.
    void FillDescriptorBytes(CQTKInterfaceInfo& info, const CString& link);
    void ReadModemParams(int& retries, int& waitMs) const;
    // The modem and AT communication interfaces: the ones probed with "AT" and purged before a write.
    static bool CarriesAt(QTKInterfaceType type);
    // What an earlier AT command left unread on the handle's port is dropped before the next write.
    void PurgeUnreadAnswer(QTKHandle handle);
    // One read or write on a port opened overlapped, with the caller's request record, waited for up
    // to waitMs, a removal (CancelPortIo) or the thread's stop; the record is rearmed first.
    static PortOutcome TransferOn(HANDLE port, qtk::sessions::OverlappedRequest& request, bool write, void* buffer,
                                  DWORD length, DWORD waitMs, DWORD& done);
    // One blocking read or write with a request of its own: the port's time-outs, a removal or the
    // thread's stop end it. False (ERROR_OPERATION_ABORTED when stopped) with done 0 on failure.
    static bool PortTransfer(QTKHandle handle, bool write, void* buffer, DWORD length, DWORD& done);

private:
    static void CancelPortIo(QTKHandle handle);

    CString m_ownSessionName;
    CQTKMutex m_ownMutex;
    int m_modemTested = 0;
    CQTKCriticalSection m_modemTestLock;
};
