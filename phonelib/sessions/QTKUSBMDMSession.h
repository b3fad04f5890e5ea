// The session over a phone's modem (COM) ports: opened and configured with the Win32 serial API,
// probed with AT commands, read and written with plain synchronous file I/O.
#pragma once

#include "phonelib/sessions/QTKSession.h"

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

protected:
    // Purges an open port and sets its time-outs and line settings; false (with the log line) when a
    // step fails.
    bool ConfigurePort(HANDLE port, const COMMTIMEOUTS& timeouts, const PortSetupLines& lines);
    // The interface-descriptor bytes 2 to 8 of the link's interface, read from the parent hub.
    void FillDescriptorBytes(CQTKInterfaceInfo& info, const CString& link);
    void ReadModemParams(int& retries, int& waitMs) const;

private:

    CString m_ownSessionName;
    CMutex m_ownMutex;
    int m_modemTested = 0;
    CCriticalSection m_modemTestLock;
};
