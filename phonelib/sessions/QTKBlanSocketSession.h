// The session of a phone that shows itself as a USB network adapter: its interfaces are TCP
// connections from the PC's address on that adapter to the phone's service ports, its reads and
// writes socket receives and sends.
#pragma once

#include "platform/win/UniqueHandle.h"

#include "phonelib/sessions/QTKSession.h"
#include "platform/afx/AfxColl.h"
#include "phonelib/core/QTKLock.h"

// One service the phone offers.
struct QTKBLANService {
    CString name;
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    std::int32_t port = 0;
};
using QTKBLANServiceArray = CArray<QTKBLANService>;

// The PC side of the phone's network adapter, as GetAdaptersInfo reports it.
struct QTKHostAdapterInfo {
    CString adapterName;
    CString description;
    CString macAddress;  // "2-1e-3c-0-0-1\n": lower-case hex bytes without leading zero, hyphens, a line feed
    std::int32_t index = 0;
    std::int32_t type = 0;
    std::int32_t dhcpEnabled = 0;
    CStringArray ipAddresses;
    CStringArray gatewayAddresses;
    CString dhcpServer;
    std::int32_t haveWins = 0;
    CStringArray primaryWins;
    CStringArray secondaryWins;
    std::int32_t leaseObtained = -1;
    std::int32_t leaseExpires = -1;

    void Reset() { *this = QTKHostAdapterInfo(); }
};

// Locks: the session lock (a recursive mutex) guards the phone address and the service list and is
// taken before the interface lock. ReadData and WriteData take neither: the test-command launcher
// serialises a phone's commands on the command mutex.
class CQTKBlanSocketSession : public CQTKSession {
public:
    // Net types by the adapter's driver service.
    enum NetType : std::int32_t { NET_RNDIS = 3, NET_CORVALIN_USBNET = 4, NET_OTHER = 6 };
    // The phone's port that answers the service list (SERVICE_PORT of section BLAN).
    static constexpr int kServicePort = 8000;

    explicit CQTKBlanSocketSession(const CString& link);
    ~CQTKBlanSocketSession() override;

    // Finds the adapter and waits for its DHCP server (Init_Retry_Count half-seconds at most).
    int Initialize(const QTKDeviceSessionInfo& info) override;
    // Reads the phone's address and service list and connects every service; 255, or 0 without an address.
    QTKInterfaceType AddInterface(const CString& link, const CString& description) override;
    int CloseInterface(CString description) override;
    bool RemoveAllInterfaces() override;
    // Closes every socket and announces the removal of every record; the records stay.
    void CloseAllInterfaces() override;
    // One receive of at most length bytes once the socket is readable within the time-out:
    // 0 with the count, 63 when nothing came in time, 96 when the phone closed or the receive failed
    // (length 0). Channel and extra are ignored.
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    // Sends all length bytes within the time-out: true with length unchanged; false with the count
    // sent when the time ran out, or 0 when the send failed.
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    // Removing any interface of a network phone removes all of them; 255.
    QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type) override;
    void CloseInterfaceHandle(const CQTKInterfaceInfo& info) override;

    // Connects one service from the host address; its type, 0 when it cannot be connected. The
    // interface lock is taken only to record the connection, and the phone's removal ends the
    // connect and its retries.
    QTKInterfaceType AddInterface(const CString& link, const QTKBLANService* service);
    // Fills the service list: the stored port statuses, else the phone's answer on its service port,
    // else the configured default ports. False only when the phone is unreachable.
    bool GetServiceInfo(const CString& phoneIp);
    bool GetSeriveInfoDynamic();
    // Brings the connections in line with the services now listed (the stored port statuses); the
    // connects run without the interface lock, which the phone's removal takes.
    QTKResultCode Reconnect(const QTKBLANPortStatusList& list);

    // The phone's address from its USB string descriptor, else from the USB networking driver's
    // NetworkLIP registry value; 0 or 92.
    QTKResultCode GetIPAddress(const CString& link, CString& ip);
    // The phone's address as the PC side of the adapter tells it; empty when unknown.
    CString GetDeviceIPAddress();
    QTKResultCode GetHostAdapterInfo(const CString& link, QTKHostAdapterInfo& out);
    CString GetHostIPAddressFromRegistry(const CString& adapterName);
    CString GetHostIP(int n);
    void SetUSBIndex();
    // The retry count (0..30) and interval (0..2000 ms) of the product's key for the service type.
    bool GetIntfRetryPair(const CString& productId, QTKInterfaceType type, int& count, int& interval);
    // 0 with the port of the named service ('_' may stand for ' '), or 75.
    QTKResultCode GetPortNumber(const CString& name, int& port);
    int GetPortStatus(int port, CString key);
    static CString GetStatusKey(const CString& name);
    // Stores the port statuses of a device (0xFFFF: every device without its own); process-wide.
    static bool SetBLANPortStaus(QTKDeviceId deviceId, const QTKBLANPortStatusList& list);
    // The adapter name inside a network-adapter link: its reference string "{...}".
    static CString AdapterNameOf(const CString& link);

    void SetPhoneIP(const CString& ip);
    CString GetPhoneIP();
    QTKBLANServiceArray GetServices();
    CQTKMutex& GetSessionLock() { return m_sessionLock; }
    int GetNetType() const { return m_netType; }
    int GetUSBIndex() const { return m_usbIndex; }
    const QTKHostAdapterInfo& GetHostAdapter() const { return m_hostAdapter; }

private:
    void Log(std::int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Appends a service, or (status 2) makes it the only one; false once the list must end.
    bool TakeService(const QTKBLANService& service, int status);
    // The phone's answer on its service port; false when nothing usable came.
    bool QueryServicePort(const CString& phoneIp, bool& unreachable);
    void UseDefaultPorts();
    bool NetworkLIPAddress(CString& ip);
    // Closes every socket; with announce, posts the removal of each record.
    void CloseSockets(bool announce);

    BYTE m_usbIndex = 1;
    int m_ipOffset = 1;
    QTKHostAdapterInfo m_hostAdapter;
    CString m_link;
    int m_netType = NET_OTHER;
    CString m_phoneIp;
    CQTKMutex m_sessionLock;
    QTKBLANServiceArray m_services;
    // Set once the phone's interfaces are removed: connects and their retries for it end.
    UniqueHandle m_removed{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};
