// Composite sessions: ownership of the sub-sessions and forwarding to the one that holds an interface.
#include "phonelib/sessions/QTKMultiSession.h"

#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"

#include <algorithm>
#include <utility>

// Given back when the call that took it is over; the composite must outlive it.
class CQTKMultiSession::Use {
public:
    Use(CQTKMultiSession& owner, CQTKSession* session) : m_owner(owner), m_session(session) {}
    Use(Use&& other) noexcept : m_owner(other.m_owner), m_session(std::exchange(other.m_session, nullptr)) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use()
    {
        if (m_session) m_owner.ReleaseUse(m_session);
    }
    CQTKSession* operator->() const { return m_session; }
    explicit operator bool() const { return m_session != nullptr; }

private:
    CQTKMultiSession& m_owner;
    CQTKSession* m_session;
};

CQTKMultiSession::CQTKMultiSession()
{
    SetSessionType(QTK_SESSION_MULTI);
}

CQTKMultiSession::~CQTKMultiSession()
{
    CQTKSingleLock lock(m_multiLock);
    DeleteAllSessions();
    // The session list deletes a composite only once nobody uses it, so none of these is in a call.
    for (CQTKSession* session : m_retired) DeleteSubSession(session);
    m_retired.clear();
}

void CQTKMultiSession::DeleteSubSession(CQTKSession* session)
{
    // A parked composite's sub-sessions are parked with it: their device id may name a newer phone.
    if (IsInTrash()) session->SetInTrash();
    delete session;
}

void CQTKMultiSession::DropSubSession(int index)
{
    CQTKSession* session = m_sessions[index];
    m_sessions.RemoveAt(index);
    if (m_users.count(session))
        m_retired.push_back(session);
    else
        DeleteSubSession(session);
}

void CQTKMultiSession::DeleteAllSessions()
{
    while (!m_sessions.IsEmpty()) {
        m_sessions[0]->RemoveAllInterfaces();
        DropSubSession(0);
    }
}

template <typename Find>
CQTKMultiSession::Use CQTKMultiSession::Take(Find find)
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = find();
    if (session) ++m_users[session];
    return Use(*this, session);
}

void CQTKMultiSession::ReleaseUse(CQTKSession* session)
{
    {
        CQTKSingleLock lock(m_multiLock);
        auto user = m_users.find(session);
        if (user == m_users.end() || --user->second > 0) return;
        m_users.erase(user);
        auto retired = std::find(m_retired.begin(), m_retired.end(), session);
        if (retired == m_retired.end()) return;
        m_retired.erase(retired);
    }
    DeleteSubSession(session);
}

bool CQTKMultiSession::AddSession(CQTKSession* session)
{
    if (!session) return false;
    CQTKSingleLock lock(m_multiLock);
    for (CQTKSession* existing : m_sessions)
        if (existing->GetSessionType() == session->GetSessionType()) return false;
    if (m_sessions.IsEmpty()) {
        SetTID(session->GetTID());
        SetDeviceId(session->GetDeviceId());
        SetConfigurationString(session->GetConfigurationString());
        SetProductString(session->GetProductString());
        SetKind(session->GetKind());
        SetConnectionKind(session->GetConnectionKind());
        SetSerial(session->GetSerial());
    }
    m_sessions.Add(session);
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|AddSession| - type = (%#06x), multi size = (%d)",
           static_cast<unsigned>(session->GetSessionType()), m_sessions.GetSize());
    return true;
}

bool CQTKMultiSession::ReleaseSession(CQTKSession* session)
{
    CQTKSingleLock lock(m_multiLock);
    for (int i = 0; i < m_sessions.GetSize(); ++i) {
        if (m_sessions[i] != session) continue;
        m_sessions.RemoveAt(i);
        return true;
    }
    return false;
}

bool CQTKMultiSession::GetSessionByType(int sessionType, CQTKSession** out)
{
    if (!out) return false;
    CQTKSingleLock lock(m_multiLock);
    *out = nullptr;
    for (CQTKSession* session : m_sessions) {
        if (session->GetSessionType() == sessionType) {
            *out = session;
            return true;
        }
    }
    return false;
}

int CQTKMultiSession::GetSessionCount()
{
    CQTKSingleLock lock(m_multiLock);
    return m_sessions.GetSize();
}

template <typename Lookup>
CQTKSession* CQTKMultiSession::FirstSessionWhere(Lookup lookup)
{
    CQTKInterfaceInfo info;
    for (CQTKSession* session : m_sessions)
        if (lookup(*session, info) == 0) return session;
    return nullptr;
}

CQTKSession* CQTKMultiSession::SessionByHandle(QTKHandle handle)
{
    return FirstSessionWhere(
        [&](CQTKSession& s, CQTKInterfaceInfo& info) { return s.GetInterfaceByHandle(handle, info); });
}

CQTKSession* CQTKMultiSession::SessionByType(QTKInterfaceType type)
{
    return FirstSessionWhere([&](CQTKSession& s, CQTKInterfaceInfo& info) { return s.GetInterfaceByType(type, info); });
}

CQTKSession* CQTKMultiSession::SessionByLink(const CString& link)
{
    return FirstSessionWhere([&](CQTKSession& s, CQTKInterfaceInfo& info) { return s.GetInterfaceByName(link, info); });
}

template <typename Ask>
int CQTKMultiSession::FirstSuccess(Ask ask)
{
    CQTKSingleLock lock(m_multiLock);
    int result = 1;  // nothing to ask is "not found", never a stale record
    for (CQTKSession* session : m_sessions)
        if ((result = ask(*session)) == 0) break;
    return result;
}

template <typename Ask>
QTKHandle CQTKMultiSession::FirstHandle(Ask ask)
{
    CQTKSingleLock lock(m_multiLock);
    for (CQTKSession* session : m_sessions)
        if (QTKHandle h = ask(*session); h != QTK_INVALID_HANDLE) return h;
    return QTK_INVALID_HANDLE;
}

int CQTKMultiSession::GetAllInterface(CQTKInterfaceInfoArray& out)
{
    CQTKSingleLock lock(m_multiLock);
    out.RemoveAll();
    for (CQTKSession* session : m_sessions) {
        if (!session) {
            QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKMultiSession::GetAllInterface - NULL session");
            out.RemoveAll();
            return 1;
        }
        CQTKInterfaceInfoArray part;
        int r = session->GetAllInterface(part);
        if (r == QTK_ERR_NO_INTERFACE) continue;  // a node whose interfaces are all gone hides none of the others
        if (r != 0) {
            out.RemoveAll();
            return 1;
        }
        for (const CQTKInterfaceInfo& info : part) out.Add(info);
    }
    return out.IsEmpty() ? QTK_ERR_NO_INTERFACE : 0;
}

int CQTKMultiSession::GetInterfaceByName(CString link, CQTKInterfaceInfo& out)
{
    return FirstSuccess([&](CQTKSession& s) { return s.GetInterfaceByName(link, out); });
}

int CQTKMultiSession::GetInterfaceByHandle(QTKHandle handle, CQTKInterfaceInfo& out)
{
    return FirstSuccess([&](CQTKSession& s) { return s.GetInterfaceByHandle(handle, out); });
}

int CQTKMultiSession::GetInterfaceByType(QTKInterfaceType type, CQTKInterfaceInfo& out)
{
    return FirstSuccess([&](CQTKSession& s) { return s.GetInterfaceByType(type, out); });
}

int CQTKMultiSession::GetInterfaceCount()
{
    CQTKSingleLock lock(m_multiLock);
    int count = 0;
    for (CQTKSession* session : m_sessions) count += session->GetInterfaceCount();
    return count;
}

int CQTKMultiSession::CloseInterface(CString description)
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = SessionByType(QTKInterfaceNameToType(description));
    return session ? session->CloseInterface(description) : QTK_ERR_INTERFACE_NOT_FOUND;
}

bool CQTKMultiSession::RemoveAllInterfaces()
{
    CQTKSingleLock lock(m_multiLock);
    DeleteAllSessions();
    return true;
}

void CQTKMultiSession::CloseAllInterfaces()
{
    RemoveAllInterfaces();
}

QTKHandle CQTKMultiSession::GetHandleByType(QTKInterfaceType type)
{
    return FirstHandle([&](CQTKSession& s) { return s.GetHandleByType(type); });
}

QTKHandle CQTKMultiSession::FindInterfaceHandle(CString description)
{
    return FirstHandle([&](CQTKSession& s) { return s.FindInterfaceHandle(description); });
}

QTKResultCode CQTKMultiSession::ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs,
                                         int extra)
{
    if (Use session = Take([&] { return SessionByHandle(handle); }))
        return session->ReadData(handle, channel, buffer, length, timeoutMs, extra);
    QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKMultiSession::ReadData - Unable to get session");
    return QTK_ERR_DEVICE_NOT_FOUND;
}

bool CQTKMultiSession::WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs)
{
    if (Use session = Take([&] { return SessionByHandle(handle); }))
        return session->WriteData(handle, channel, buffer, length, timeoutMs);
    QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKMultiSession::WriteData - Unable to get session");
    return false;
}

bool CQTKMultiSession::GetInterfaceDescriptor(QTKHandle handle, BYTE* descriptor9)
{
    Use session = Take([&] { return SessionByHandle(handle); });
    return session && session->GetInterfaceDescriptor(handle, descriptor9);
}

bool CQTKMultiSession::GetInterfaceDescriptor(CString link, BYTE* descriptor9, int interfaceNumber)
{
    Use session = Take([&] { return SessionByLink(link); });
    return session && session->GetInterfaceDescriptor(link, descriptor9, interfaceNumber);
}

void CQTKMultiSession::ResetTCMDIndex()
{
    CQTKSingleLock lock(m_multiLock);
    if (CQTKSession* session = TestCommandSession()) session->ResetTCMDIndex();
}

int CQTKMultiSession::GetTCIProtocol()
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = TestCommandSession();
    return session ? session->GetTCIProtocol() : TCI_PROTOCOL_NONE;
}

int CQTKMultiSession::GetTCMDIndex()
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = TestCommandSession();
    return session ? session->GetTCMDIndex() : TCMD_INDEX_NONE;
}

int CQTKMultiSession::GetConnectionKind()
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = TestCommandSession();
    return session ? session->GetConnectionKind() : QTK_CONNECTION_NONE;
}

QTKInterfaceType CQTKMultiSession::RemoveInterfaceByName(CString link, QTKInterfaceType& type)
{
    CQTKSingleLock lock(m_multiLock);
    type = QTK_INTF_UNDEFINED;
    for (int i = 0; i < m_sessions.GetSize(); ++i) {
        CQTKInterfaceInfo info;
        CQTKSession* session = m_sessions[i];
        if (session->GetInterfaceByName(link, info) != 0) continue;
        session->RemoveInterfaceByName(link, type);
        if (session->GetInterfaceCount() == 0) DropSubSession(i);
        break;
    }
    return type;
}

bool CQTKMultiSession::HasInterface(CString link)
{
    CQTKSingleLock lock(m_multiLock);
    return SessionByLink(link) != nullptr;
}

int CQTKMultiSession::GetInterfaceDescriptorValue(QTKHandle handle, int index, BYTE& out)
{
    CQTKSingleLock lock(m_multiLock);
    CQTKSession* session = SessionByHandle(handle);
    return session ? session->GetInterfaceDescriptorValue(handle, index, out) : QTK_ERR_INTERFACE_NOT_FOUND;
}

int CQTKMultiSession::GetDevConnectivityInfo(QTKDeviceId, std::uint32_t* out)
{
    if (!out) return QTK_ERR_INVALID_PARAMETER;
    CQTKSingleLock lock(m_multiLock);
    out[0] |= QTK_SESSION_MULTI;
    for (CQTKSession* session : m_sessions) {
        out[0] |= static_cast<std::uint32_t>(session->GetSessionType());
        out[1] |= static_cast<std::uint32_t>(session->GetConnectionKind());
    }
    return 0;
}

int CQTKMultiSession::TestModem(QTKHandle handle)
{
    if (handle == QTK_INVALID_HANDLE) return 0;
    Use session = Take([&]() -> CQTKSession* {
        CQTKSession* found = SessionByHandle(handle);
        const int type = found ? found->GetSessionType() : QTK_SESSION_NONE;
        return type == QTK_SESSION_MODEM || type == QTK_SESSION_AT_MODEM ? found : nullptr;
    });
    return session ? session->TestModem(handle) : 0;
}

int CQTKMultiSession::GetUSBDeviceDescriptor(QTKUSBDeviceDescriptor& out)
{
    std::vector<Use> uses;
    {
        CQTKSingleLock lock(m_multiLock);
        uses.reserve(static_cast<size_t>(m_sessions.GetSize()));
        for (CQTKSession* session : m_sessions) {
            ++m_users[session];
            uses.emplace_back(*this, session);
        }
    }
    int result = 1;  // no sub-session: not found
    for (const Use& session : uses)
        if ((result = session->GetUSBDeviceDescriptor(out)) == 0) break;
    return result;
}

void CQTKMultiSession::CloseInterfaceHandle(const CQTKInterfaceInfo& info)
{
    CQTKSingleLock lock(m_multiLock);
    if (CQTKSession* session = SessionByHandle(info.m_handle)) session->CloseInterfaceHandle(info);
}
