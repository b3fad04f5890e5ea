// The session over the maker's own USB driver: one overlapped file handle per interface, every
// transfer a driver I/O control on it (control channel 4, data channels otherwise).
#pragma once

#include "phonelib/sessions/QTKSession.h"

class CQTKUSBSession : public CQTKSession {
public:
    static constexpr DWORD IOCTL_R9V_CONTROL = 0x80002014;
    static constexpr DWORD IOCTL_R9V_WRITE = 0x80002018;
    static constexpr DWORD IOCTL_R9V_READ = 0x8000201C;
    static constexpr DWORD IOCTL_R9V_GET_INTERFACE_DESCRIPTOR = 0x80002024;
    static constexpr DWORD IOCTL_R9V_TIROM_CONFIGURE = 0x80002038;
    static constexpr int QTK_USB_CONTROL_CHANNEL = 4;
    static constexpr DWORD kMaxWriteData = 4096;
    static constexpr DWORD kReplyHeader = 4;
    // Room a control read's caller provides: the reply less its header.
    static constexpr DWORD kControlReadCapacity = 4097;

    CQTKUSBSession();
    ~CQTKUSBSession() override;

    int Initialize(const QTKDeviceSessionInfo& info) override;
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    int CloseInterface(CString description) override;
    bool RemoveAllInterfaces() override;
    void CloseAllInterfaces() override;
    void UpdateProductString() override;
    // Channel 4 reads a control reply into buffer, at most *length bytes (the caller's capacity).
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    bool GetInterfaceDescriptor(QTKHandle handle, BYTE* descriptor9) override;
    bool GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber) override;
    void SetProductString(CString product) override;
    void SetTCIProtocol(CString& link) override;
    CString GetSessionName() override;
    void SetSessionName(CString name) override;
    int GetConnectionKind() override;

    CQTKMutex& GetOwnMutex() { return m_ownMutex; }

protected:
    // Replaces the product string whatever it holds (UpdateProductString's marks).
    void ReplaceProductString(const CString& product) { CQTKSession::SetProductString(product); }

private:
    bool TryBootAsicId(QTKHandle handle);

    CString m_ownSessionName;
    int m_ownConnectionKind = QTK_CONNECTION_USB;
    CQTKMutex m_ownMutex;
    BYTE m_descriptor[9] = {};
    bool m_descriptorPending = false;
    bool m_deviceIdGiven = false;
};
