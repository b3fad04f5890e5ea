// The session over a phone's modem (COM) ports: opened and configured with the Win32 serial API,
// probed with AT commands, read and written one blocking transfer at a time (overlapped underneath,
// so that a removal can end one that waits on the port).
#pragma once

#include "phonelib/sessions/QTKSession.h"

class CQTKUSBMDMSession : public CQTKSession {
public:
    static constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;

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
    CMutex& GetOwnMutex() { return m_ownMutex; }

    // COMMTIMEOUTS of a link's product id from section PID_SETTINGS (pid_xxxx, then pid_default).
    static COMMTIMEOUTS ReadTimeouts(const CString& link);
    // The port to open for a link: "\\.\COMn" from the interface's PortName, else the link itself.
    static CString PortPath(const CString& link, QTKDeviceId deviceId);

private:
    static void CancelPortIo(QTKHandle handle);
    // The modem and AT communication interfaces: the ones probed with "AT" and purged before a write.
    static bool CarriesAt(QTKInterfaceType type);
    // One read or write, waited for until the port's time-outs, a removal or the thread's stop end it.
    static bool PortTransfer(QTKHandle handle, bool write, void* buffer, DWORD length, DWORD& done);
    // Purges and configures an open port; false (with the log line) when a step fails.
    bool ConfigurePort(HANDLE port, const CString& link);
    void ReadModemParams(int& retries, int& waitMs) const;

    CString m_ownSessionName;
    CMutex m_ownMutex;
    int m_modemTested = 0;
    CCriticalSection m_modemTestLock;
};
