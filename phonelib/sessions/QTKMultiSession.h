// A composite session: the sessions of several device nodes of one phone, one per session type,
// answering as one session. Each operation goes to the sub-session that owns the interface, handle or
// interface type in question.
#pragma once

#include "phonelib/sessions/QTKSession.h"

#include <map>
#include <vector>

// The composite lock guards the sub-session array and is held for lookups only, never for device I/O:
// the session list's searches take it under the list lock, so I/O under it would stall every other
// phone. A call that does I/O holds a use of its sub-session instead; a removal that empties a
// sub-session in use retires it, and its last user deletes it.
class CQTKMultiSession : public CQTKSession {
public:
    CQTKMultiSession();
    ~CQTKMultiSession() override;

    // Takes ownership; false for NULL or when a sub-session of the same session type is there already.
    // The first sub-session gives the composite its identity.
    bool AddSession(CQTKSession* session);
    // Hands a sub-session back to the caller without deleting it; only while no call can use it (the
    // composite is not listed).
    bool ReleaseSession(CQTKSession* session);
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
    // Takes a sub-session out of the array: deleted now, or retired while a call still uses it.
    void DropSubSession(int index);
    void DeleteSubSession(CQTKSession* session);
    void DeleteAllSessions();
    // A use of the sub-session that find() picks under the composite lock (none when it picks none).
    class Use;
    template <typename Find>
    Use Take(Find find);
    void ReleaseUse(CQTKSession* session);

    CArray<CQTKSession*> m_sessions;
    std::map<CQTKSession*, int> m_users;  // sub-sessions inside a call that holds no composite lock
    std::vector<CQTKSession*> m_retired;  // out of the array, deleted by their last user
    CQTKCriticalSection m_multiLock;
};
