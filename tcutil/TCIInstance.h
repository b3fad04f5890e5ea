// C_TCIInstance: one phone's test-command state: its command table and codec, its transport, the
// protocol choice and the command timeout.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxSync.h"
#include "tcutil/TCIInterface.h"
#include "tcutil/TCIStringArray.h"
#include "tcutil/TCUtil.h"
#include "tcutil/Transport.h"

#include <cstdint>
#include <memory>

class CQTKSession;

// Packet families (the phone's protocol) and the SCI-family technologies.
enum TCIPacketProtocol { TCI_PACKET_SCI = 0, TCI_PACKET_R9V = 3, TCI_PACKET_TAVX = 5, TCI_PACKET_ETM = 6 };
enum TCITechnology { TCI_TECH_R9V_IN_SCI = 0, TCI_TECH_SCI = 1, TCI_TECH_R9V = 2, TCI_TECH_CDMA_SCI = 3 };

class C_TCIInstance {
public:
    static constexpr int kPacketSize = 5000;
    static constexpr DWORD kDefaultTimeoutMs = 8000;

    C_TCIInstance();
    virtual ~C_TCIInstance();
    C_TCIInstance(const C_TCIInstance&) = delete;
    C_TCIInstance& operator=(const C_TCIInstance&) = delete;

    // (Re)builds the table, the protocol choice and the transport for the session's phone.
    C_TCIStatus Init(CQTKSession* session, const CString& name, int external);
    // Encodes, sends, polls and decodes one named command; reply gets the reply kind and the bytes.
    C_TCIStatus SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* name, const BYTE* data, int length,
                            C_TCIStringArray& reply, int tcmdIndex, std::uint32_t timeoutSeconds);
    // Sends the caller's packet as it is; the first reply's bytes go to the response buffer.
    C_TCIStatus SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* packet, int length, BYTE* response,
                               int* responseLength, int tcmdIndex, std::uint32_t timeoutMs);
    CString GetTableName() const { return m_tableName; }
    // The session of the last Init, whatever its outcome (compared, never used).
    const void* GetOwner() const { return m_owner; }
    DWORD GetTimeout() const { return m_timeout; }
    int GetProtocol() const { return m_protocol; }
    int GetTechnology() const { return m_technology; }
    const CQTKTransport* GetTransport() const { return m_transport.get(); }

    // count := min(count, capacity) and the status 6021 (6023 after a 3018 reply) when the reply was
    // longer; nothing when no capacity is given (null or 0).
    static void CheckResponseCapacity(const int* capacity, int& count, C_TCIStatus& status);

private:
    C_TCIStatus SetProtocol(CQTKSession* session);
    C_TCIStatus SetTechnology(int tciProtocol);
    C_TCIStatus CreateTransport(int protocol, int connectionKind);
    C_TCIStatus SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, BYTE* packet, int length,
                           int tcmdIndex);
    // Milliseconds for the timeout argument: the table's column, or the argument in seconds.
    std::uint64_t GetCommandTimeout(std::uint32_t timeoutSeconds) const;
    void SetTimeout(std::uint64_t timeoutMs);
    // Polls until the status fails, limitMs has passed or replies are queued: one or two of them
    // for a command (a count above two waits for the deadline), any count for a raw packet.
    C_TCIStatus Poll(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex, DWORD readTimeoutMs,
                     std::uint64_t limitMs, bool sleepBetween, bool anyCount, int& polled);
    // The first queued reply of the channel, or 0 and null.
    int ReplyLength(int channel);
    const BYTE* ReplyData(int channel);

    int m_historyFlag = 0;
    CString m_tableName;
    int m_initialized = 0;
    int m_technology = 0;
    int m_protocol = 0;
    std::unique_ptr<CQTKTransport> m_transport;
    CStringArray m_history;
    std::unique_ptr<C_TC_UTIL> m_table;
    DWORD m_timeout = kDefaultTimeoutMs;
    const void* m_owner = nullptr;
    // Held by every operation: a re-initialisation never frees what a running command uses.
    CCriticalSection m_use;
};
