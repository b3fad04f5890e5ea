// The root of every device session: one phone (or one device node of it) at one USB position, its
// interface records, identity, test-command settings, busy flag and locks.
#pragma once

#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"
#include "phonelib/sessions/QTKInterfaceInfo.h"
#include "phonelib/sessions/QTKSessionType.h"
#include "phonelib/core/QTKLock.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <cstdint>
#include <deque>

// Every operation has a neutral default here; concrete sessions override what they support. Operations
// on the interface list hold the interface lock for their whole run; reads and writes take no lock of
// this class (the launchers serialise a phone's commands with the command mutex).
class CQTKSession {
public:
    CQTKSession();
    CQTKSession(const CQTKSession&) = delete;
    CQTKSession& operator=(const CQTKSession&) = delete;

    // The virtual operations, in table order.
    virtual ~CQTKSession();
    virtual int Initialize(const QTKDeviceSessionInfo& info);
    // 0, or 76 with the caller's array empty when there is no interface.
    virtual int GetAllInterface(CQTKInterfaceInfoArray& out);
    // 0 found (record copied), 1 not.
    virtual int GetInterfaceByName(CString link, CQTKInterfaceInfo& out);
    virtual int GetInterfaceByHandle(QTKHandle handle, CQTKInterfaceInfo& out);
    virtual int GetInterfaceByType(QTKInterfaceType type, CQTKInterfaceInfo& out);
    virtual int GetInterfaceCount();
    virtual QTKInterfaceType AddInterface(const CString& link, const CString& description);
    virtual int CloseInterface(CString description);
    virtual bool RemoveAllInterfaces();
    virtual void CloseAllInterfaces();
    virtual QTKHandle GetHandleByType(QTKInterfaceType type);
    // '_' stands for ' '; any "Corvalin Boot..." name asks for "Corvalin Boot"; -1 when none.
    virtual QTKHandle FindInterfaceHandle(CString description);
    virtual bool SwitchMode(int mode, const CString& link);
    virtual void UpdateProductString();
    // Read options (extra) of a DIAG reply: its first read, then the reads of the rest of a reply
    // that came in pieces, which a session that reads once per write lets through too.
    static constexpr int kReadDiagReply = 16;
    static constexpr int kReadRestOfReply = 17;
    virtual QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                                   int extra);
    virtual bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs);
    virtual bool GetInterfaceDescriptor(QTKHandle handle, BYTE* descriptor9);
    virtual bool GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber);
    virtual QTKDeviceId GetDeviceId();
    virtual void SetDeviceId(QTKDeviceId deviceId);
    virtual void Reserved21();
    virtual void Reserved22();
    virtual int IsInitialized();
    virtual void Reserved24();
    virtual CString GetProductString();
    virtual void SetProductString(CString product);
    virtual void SetTCIProtocolNumber(int protocol);
    // Takes the protocol number from section TCMD_PROTOCOL of QTK.ini by the link's product id.
    virtual void SetTCIProtocol(CString& link);
    virtual void ResetTCMDIndex();
    virtual void SetTCMDIndexConfirmed(bool confirmed);
    virtual bool IsTCMDIndexConfirmed();
    virtual int GetTCIProtocol();
    virtual int GetTCMDIndex();
    virtual bool SendTIOMAPCommands(const CString& link, QTKHandle handle);
    virtual bool Lock();
    virtual bool Unlock();
    virtual int Reserved37();
    virtual void Reserved38();
    virtual void Reserved39();
    virtual CString GetSessionName();
    virtual void SetSessionName(CString name);
    virtual int GetConnectionKind();
    // Closes and removes the first record with that link; its type, or 0 when absent.
    virtual QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type);
    virtual bool HasInterface(CString link);
    // Sends "FLASH" through the supervisor on the test-command (or QC) interface; 1 with neither.
    virtual QTKResultCode SendFlashCommand();
    virtual int WaitforDevice(DWORD a, DWORD b);
    virtual int ResumeScanningDevice(DWORD a, DWORD b);
    virtual int SuspendScanningDevice(DWORD flag);
    // Index 0..6 of the record with that handle: 0; other index 4; no such handle 75.
    virtual int GetInterfaceDescriptorValue(QTKHandle handle, int index, BYTE& out);
    virtual int GetSessionType();
    virtual void SetSessionType(int type);
    virtual void CheckAndSetTCIAutoInitStatus();
    // out[0] session type, out[1] connection kind; 0.
    virtual int GetDevConnectivityInfo(QTKDeviceId deviceId, std::uint32_t* out);
    virtual bool IsModemValid(QTKHandle handle);
    virtual bool IsDeviceValid(const CString& description);
    virtual int TestModem(QTKHandle handle);
    virtual int GetUSBDeviceDescriptor(QTKUSBDeviceDescriptor& out);
    // 0 with the port name of the interface, or a failure with the name unchanged.
    virtual int GetComPortName(CString& name, CString interfaceName);
    virtual void CloseInterfaceHandle(const CQTKInterfaceInfo& info);
    virtual bool ActiveDiagMode(CString description);
    virtual bool IsInDiagMode(const CString& description);

    // --- The device queue and the device-change thread (QTKDeviceChangeThread.cpp) ---
    // Creates the dispatcher, its two events and the device-change thread; nothing when it exists.
    static void Initialize();
    // Deletes the dispatcher; the thread is stopped first when the supervisor has not done so.
    static void UnInitialize();
    static CQTKSession* GetDispatcher();
    // Appends the record under the queue lock; the queue owns it from here. NULL is refused (false).
    bool PushDeviceNotification(CQTKDeviceNotification* record);
    void SetDeviceEvent();
    // Push on the dispatcher and set its device event; without a dispatcher the record is deleted.
    static bool QueueDeviceNotification(CQTKDeviceNotification* record);
    static unsigned __stdcall DeviceChangeNotice(void* dispatcher);
    // The thread's stop callback: 0 when the stop was requested, 1 without a dispatcher.
    static int StopDeviceChangeNotice();
    // 1 when a handler took the record.
    static int HandleDeviceNotification(CQTKDeviceNotification* record);
    // 1 when an interface was removed.
    static int DeviceRemoval(const CString& tid, CQTKDeviceNotification* record);
    // What is left of wantedMs since the record being handled was queued.
    static DWORD GetReadyWaitTime(DWORD wantedMs);
    static DWORD GetCurrentQueueTime();
    // True on the device-change thread itself: what only that thread handles cannot be waited for there.
    static bool IsDeviceChangeThread();
    // The Tesmar host-controller road and the detection-mode road (QTKHCDeviceArrival.cpp,
    // QTKDetectionRoad.cpp); device-change thread only.
    static int HandleHCDeviceArrival(const CString& tid, CQTKDeviceNotification* record);
    static CQTKSession* CreateNewHCSession(const CString& tid, const CQTKDeviceNotification& record);
    static int HandleDetectionNotification(CQTKDeviceNotification* record);

    // Busy: a configuration switch of the phone is in progress.
    bool IsBusy();
    void SetBusy();
    void ClearBusy();
    // Marks the session busy unless it already is, in one step; false when it was busy.
    bool TrySetBusy();
    // The first record whose description matches (any case) takes the type; its handle, or -1.
    QTKHandle SetInterfaceTypeByDescription(const CString& description, QTKInterfaceType type);
    // Held by the launchers and the session manager around all commands to the phone.
    CQTKMutex& GetSessionMutex() { return m_commandMutex; }
    CString GetPID() const { return m_productId; }
    CString GetTID() const { return m_TID; }
    // The USB serial number of the phone, empty when it has none: the same phone after a switch, wherever
    // and under whatever id it comes back.
    CString GetSerial() const { return m_serial; }
    CString GetConfigurationString() const { return m_configurationString; }
    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    int GetModemKind() const { return m_modemKind; }
    void SetModemKind(int kind) { m_modemKind = kind; }
    // Set when the session list parks the session's node: its device id may already name a newer phone.
    bool IsInTrash() const { return m_inTrash.load(); }
    void SetInTrash() { m_inTrash = true; }

protected:
    // Appends a record under the interface lock (for the sessions' AddInterface).
    void AppendInterface(const CQTKInterfaceInfo& info);
    void SetConnectionKind(int kind) { m_connectionKind = kind; }
    void SetConfigurationString(const CString& configuration) { m_configurationString = configuration; }
    void SetTID(const CString& tid) { m_TID = tid; }
    void SetTCMDIndex(int index) { m_tcmdIndex = index; }
    void SetSerial(const CString& serial) { m_serial = serial; }
    // Closes an interface handle of this class (subclasses that hold sockets override the operations
    // that close).
    static void CloseRecordHandle(QTKHandle handle);

    std::deque<CQTKDeviceNotification*> DeviceQ;  // owned records; used by the device-change dispatcher
    int m_kind = -1;
    UniqueHandle m_pDeviceEvent;
    UniqueHandle m_pTermEvent;
    int m_initialized = 1;
    CQTKCriticalSection m_interfaceLock;
    CQTKInterfaceInfoArray m_interfaces;

private:
    // Index of the first record matching, or -1; call with the interface lock held.
    int FindByLinkLocked(const CString& link) const;
    int FindByHandleLocked(QTKHandle handle) const;
    int FindByTypeLocked(QTKInterfaceType type) const;
    int CopyRecordIfFound(int index, CQTKInterfaceInfo& out) const;

    QTKDeviceId m_deviceId = 255;
    CString m_TID;
    CString m_serial;
    CString m_productId;
    CString m_sessionName;
    CString m_productString;
    CString m_configurationString;
    bool m_tcmdIndexConfirmed = false;
    std::atomic<bool> m_inTrash{false};
    int m_connectionKind = QTK_CONNECTION_NONE;
    int m_sessionType = QTK_SESSION_NONE;
    int m_tciProtocol = TCI_PROTOCOL_NONE;
    int m_tcmdIndex = TCMD_INDEX_NONE;
    int m_modemKind = QTK_MODEM_KIND_NONE;
    int m_busy = 0;
    CQTKCriticalSection m_busyLock;
    CQTKMutex m_commandMutex;
    CQTKCriticalSection m_queueLock;
};
