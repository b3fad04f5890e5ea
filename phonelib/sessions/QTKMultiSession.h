// A composite session: the sessions of several device nodes of one phone, one per session type,
// answering as one session. Each operation goes to the sub-session that owns the interface, handle or
// interface type in question.
#pragma once

#include "phonelib/sessions/QTKSession.h"

// Every operation holds the composite lock for its whole run, the forwarded call included, so that a
// removal on the device-change thread cannot delete a sub-session another thread is inside.
class CQTKMultiSession : public CQTKSession {
public:
    CQTKMultiSession();
    ~CQTKMultiSession() override;

    // Takes ownership; false for NULL or when a sub-session of the same session type is there already.
    // The first sub-session gives the composite its identity.
    bool AddSession(CQTKSession* session);
    bool GetSessionByType(int sessionType, CQTKSession** out);
    int GetSessionCount();

    int GetAllInterface(CQTKInterfaceInfoArray& out) override;
    int GetInterfaceByName(CString link, CQTKInterfaceInfo& out) override;
    int GetInterfaceByHandle(QTKHandle handle, CQTKInterfaceInfo& out) override;
    int GetInterfaceByType(QTKInterfaceType type, CQTKInterfaceInfo& out) override;
    int GetInterfaceCount() override;
    int CloseInterface(CString description) override;
    bool RemoveAllInterfaces() override;
    void CloseAllInterfaces() override;
    QTKHandle GetHandleByType(QTKInterfaceType type) override;
    QTKHandle FindInterfaceHandle(CString description) override;
    QTKResultCode ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                           int extra) override;
    bool WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs) override;
    bool GetInterfaceDescriptor(QTKHandle handle, BYTE* descriptor9) override;
    bool GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber) override;
    void ResetTCMDIndex() override;
    int GetTCIProtocol() override;
    int GetTCMDIndex() override;
    int GetConnectionKind() override;
    QTKInterfaceType RemoveInterfaceByName(CString link, QTKInterfaceType& type) override;
    bool HasInterface(CString link) override;
    int GetInterfaceDescriptorValue(QTKHandle handle, int index, BYTE& out) override;
    int GetDevConnectivityInfo(QTKDeviceId deviceId, std::uint32_t* out) override;
    int TestModem(QTKHandle handle) override;
    int GetUSBDeviceDescriptor(QTKUSBDeviceDescriptor& out) override;
    void CloseInterfaceHandle(const CQTKInterfaceInfo& info) override;

private:
    // The first sub-session, in the order added, whose base lookup answers 0; or NULL.
    CQTKSession* SessionByHandle(QTKHandle handle);
    CQTKSession* SessionByType(QTKInterfaceType type);
    CQTKSession* SessionByLink(const CString& link);
    CQTKSession* TestCommandSession() { return SessionByType(QTK_INTF_TEST_COMMAND); }
    template <typename Lookup>
    CQTKSession* FirstSessionWhere(Lookup lookup);
    // Asks the sub-sessions in order until one answers 0; 1 when there is none.
    template <typename Ask>
    int FirstSuccess(Ask ask);
    template <typename Ask>
    QTKHandle FirstHandle(Ask ask);
    void DeleteSubSession(CQTKSession* session);
    void DeleteAllSessions();

    CArray<CQTKSession*> m_sessions;
    CCriticalSection m_multiLock;
};
