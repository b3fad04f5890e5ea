// The transports that carry one test-command packet to the phone and fetch its reply through the
// phone library's raw read and write entry points: the base classes, and the three that do work.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxSync.h"
#include "tcutil/SCIProtocol.h"
#include "tcutil/TCIStatus.h"
#include "tcutil/USBPackets.h"

class C_ETM_Protocol;

namespace tcutil {
// Library results a transport stores of its own: a request buffer that cannot be allocated, and a
// serial technology it cannot read.
constexpr int kResultNoRequestBuffer = 35;
constexpr int kResultUnknownTechnology = 46;
}  // namespace tcutil

class CTransport {
public:
    virtual ~CTransport() = default;
    virtual int ReadBlock(BYTE* buffer, int length);
    virtual int WriteBlock(const BYTE* buffer, int length, int flag);
    virtual int Reserved1(int value);
    virtual int Reserved2(int value);
    virtual int Reserved3();
    virtual const char* GetClassName() const { return "CTransport"; }
};

// Every request returns a status; library results of the reads and writes travel in it as the
// status's library result, and the instance decides what they mean.
class CQTKTransport : public CTransport {
public:
    explicit CQTKTransport(int mode = 0) : m_mode(mode) {}
    // The n-th queued reply (from 1) on the control channel (4) and on the data channel (2).
    virtual int GetControlResponseLength(int n);
    virtual const BYTE* GetControlResponseData(int n);
    virtual int GetDataResponseLength(int n);
    virtual const BYTE* GetDataResponseData(int n);
    virtual C_TCIStatus PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count, int tcmdIndex,
                                    DWORD timeoutMs);
    virtual C_TCIStatus QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                          DWORD timeoutMs);
    // length in: the packet's size; out: what the write reports.
    virtual C_TCIStatus SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet,
                                   DWORD* length, int tcmdIndex);
    const char* GetClassName() const override { return "CQTKTransport"; }
    int GetMode() const { return m_mode; }

protected:
    // The send-command setup followed by the packet, written on the channel under the lock.
    C_TCIStatus SendVendorPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet, DWORD length,
                                 int tcmdIndex);

    int m_mode;
    CCriticalSection m_lock;
};

// USB vendor requests: send, poll the queued replies, fetch them.
class CQTKUSBTransport : public CQTKTransport {
public:
    int GetControlResponseLength(int n) override { return m_response.GetResponseLength(n); }
    const BYTE* GetControlResponseData(int n) override { return m_response.GetResponseData(n); }
    // Interfaces with endpoints carry the same vendor requests on channel 2: the replies are the
    // fetched block's there too.
    int GetDataResponseLength(int n) override { return m_response.GetResponseLength(n); }
    const BYTE* GetDataResponseData(int n) override { return m_response.GetResponseData(n); }
    C_TCIStatus PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count, int tcmdIndex,
                            DWORD timeoutMs) override;
    C_TCIStatus QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                  DWORD timeoutMs) override;
    C_TCIStatus SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet, DWORD* length,
                           int tcmdIndex) override;
    const char* GetClassName() const override { return "CQTKUSBTransport"; }

private:
    C_USBPollStatusPacket m_poll;
    C_USBResponsePacket m_response;
};

// Tavx packets as they are, read back directly (data channel, or any channel of a network socket in
// mode 4), or vendor requests on the control channel.
class CQTKTAVXTransport : public CQTKTransport {
public:
    static constexpr int kDirectSize = 4096;
    static constexpr int kSocketMode = 4;

    explicit CQTKTAVXTransport(int mode) : CQTKTransport(mode) {}
    int GetControlResponseLength(int n) override;
    const BYTE* GetControlResponseData(int n) override;
    int GetDataResponseLength(int n) override;
    const BYTE* GetDataResponseData(int n) override;
    C_TCIStatus PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count, int tcmdIndex,
                            DWORD timeoutMs) override;
    C_TCIStatus QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                  DWORD timeoutMs) override;
    C_TCIStatus SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet, DWORD* length,
                           int tcmdIndex) override;
    const char* GetClassName() const override { return "CQTKTAVXTransport"; }

private:
    bool Direct(int channel) const { return channel != tcutil::kControlChannel || m_mode == kSocketMode; }

    C_USBPollStatusPacket m_poll;
    C_USBResponsePacket m_response;
    BYTE m_direct[kDirectSize] = {};
    int m_directLength = 0;
};

// SCI-family and ETM phones: frames written as they are, replies read back and recognised by
// technology (0/1 SCI acknowledgement then data, 2 ETM frame, 3 CDMA SCI frame).
class CQTKSerialTransport : public CQTKTransport {
public:
    static constexpr int kBufferSize = 4000;

    // etm: the command table's ETM codec (technology 2), whose memory of the last command finds
    // the reply frame; not owned.
    CQTKSerialTransport(int technology, C_ETM_Protocol* etm) : m_etm(etm), m_technology(technology) {}
    int GetControlResponseLength(int n) override;
    const BYTE* GetControlResponseData(int n) override;
    C_TCIStatus PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count, int tcmdIndex,
                            DWORD timeoutMs) override;
    C_TCIStatus QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                  DWORD timeoutMs) override;
    C_TCIStatus SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet, DWORD* length,
                           int tcmdIndex) override;
    const char* GetClassName() const override { return "CQTKSerialTransport"; }

private:
    C_TCIStatus PollSci(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs);
    C_TCIStatus PollEtm(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs);
    C_TCIStatus PollCdma(QTKDeviceId deviceId, QTKHandle handle, int* count, DWORD timeoutMs);
    int ReplyOffset() const { return m_technology == 0 || m_technology == 1 ? 8 : 0; }

    int m_replyLength = 0;
    int m_received = 0;  // bytes of the buffer that came from the phone
    BYTE m_buffer[kBufferSize] = {};
    C_SCIProtocol m_sci;
    C_CDMA_SCIProtocol m_cdma;
    C_ETM_Protocol* m_etm;
    int m_technology;
};
