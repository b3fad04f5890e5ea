// Arrival handler of network adapters (BLAN phones): the ready wait, the phone's address and
// services, one connection per service, then one arrival per connected service.
#include "phonelib/sessions/QTKArrivalHandlers.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/sessions/QTKArrivalInternal.h"
#include "phonelib/sessions/QTKBlanSocketSession.h"
#include "phonelib/sessions/QTKMultiSession.h"
#include "phonelib/sessions/QTKSessionFactories.h"

#include <optional>

namespace qtk::arrival {

namespace {

const char* const kTag = "|hBLAN|";
// At least this long after its record was queued the phone's network is ready (READY_WAIT of BLAN).
constexpr int kReadyWaitMs = 8000;
constexpr int kAddressAttempts = 10;
constexpr DWORD kAttemptWaitMs = 500;
constexpr int kMaxTypes = 32;

DWORD ReadyWaitMs()
{
    int wait = kReadyWaitMs;
    CQTKSettings::GetIntWithDefault("BLAN", "READY_WAIT", &kReadyWaitMs, wait);
    return wait > 0 ? static_cast<DWORD>(wait) : 0;
}

// The phone's address and service list, tried up to ten times, 500 ms apart.
void FindServices(CQTKBlanSocketSession& blan, const CString& link)
{
    const QTKDeviceId id = blan.GetDeviceId();
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        CString ip = attempt == 0 ? blan.GetDeviceIPAddress() : CString();
        if (ip.IsEmpty()) {
            HandlerLog(id, QTK_LOG_NORMAL, kTag, "GetDeviceIPAddress failed.");
            if (blan.GetIPAddress(link, ip) != QTK_OK) {
                HandlerLog(id, QTK_LOG_NORMAL, kTag, "GetIPAddress failed.");
                if (!qtk::threads::PauseBetweenAttempts(kAttemptWaitMs)) return;
                continue;
            }
        }
        blan.SetPhoneIP(ip);
        if (blan.GetServiceInfo(ip)) return;
        if (attempt + 1 < kAddressAttempts) {
            if (!qtk::threads::PauseBetweenAttempts(kAttemptWaitMs)) return;
            HandlerLog(id, QTK_LOG_NORMAL, kTag, "BLAN GetServiceInfo failed. Retrying again.");
        } else {
            HandlerLog(id, QTK_LOG_NORMAL, kTag, "Retry GetServiceInfo failed.");
        }
    }
}

}  // namespace

void AddBlanInterfaces(CQTKSession& session, const CString& link, CArray<QTKInterfaceType>& types)
{
    auto* blan = dynamic_cast<CQTKBlanSocketSession*>(&session);
    if (!blan) return;
    FindServices(*blan, link);
    for (const QTKBLANService& service : blan->GetServices()) {
        const QTKInterfaceType type = blan->AddInterface(link, &service);
        if (type == QTK_INTF_UNDEFINED) {
            HandlerLog(blan->GetDeviceId(), QTK_LOG_WARNING, kTag, "Undefined BLAN interface");
            continue;
        }
        if (CQTKSupervisor* supervisor = CQTKSupervisor::GetInstance()) supervisor->SendRefreshDeviceList(0);
        if (type == QTK_INTF_TEST_COMMAND) {
            CString copy = link;
            session.SetTCIProtocol(copy);
            session.CheckAndSetTCIAutoInitStatus();
        }
        if (types.GetSize() < kMaxTypes) types.Add(type);
    }
}

int HandleBlan(const CString& tid, CQTKDeviceNotification* n)
{
    if (!n) return 0;
    Arrival a{kTag, n};
    const DWORD wait = CQTKSession::GetReadyWaitTime(ReadyWaitMs());
    if (CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetInstance())
        dispatcher->PostNotification(WM_QTK_BLAN_DEVICE_ENUMERATION, 0, 0);
    if (!BeginArrival(a, tid)) return 0;
    HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "Waiting (%d) ms for device ready...", static_cast<int>(wait));
    if (!qtk::threads::PauseBetweenAttempts(wait)) return Discard(a, nullptr);
    CQTKSession* session = Factories().blanSocket(a.info.symbolicName);
    if (!session) return CreationFailed(a, true);
    InitializeSession(a, *session, QTK_SESSION_BLAN);
    HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "Session created");

    // The application's BLAN calls wait on the session lock while the phone is queried and adopted.
    std::optional<CQTKMutexLock> held;
    if (auto* blan = dynamic_cast<CQTKBlanSocketSession*>(session)) held.emplace(blan->GetSessionLock());
    CArray<QTKInterfaceType> types;
    Factories().addBlanInterfaces(*session, a.info.symbolicName, types);
    if (session->GetInterfaceCount() == 0) {
        PostPredisconnect(a.info.deviceId);
        held.reset();
        HandlerLog(a.info.deviceId, QTK_LOG_NORMAL, a.tag, "No interface present/added");
        delete session;
        return 0;
    }
    CQTKSession* composite = a.composite;
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr || mgr->AdoptSession(composite, session, a.info, a.needed) != 0) {
        // Never delete a session while holding its own lock.
        held.reset();
        return Discard(a, session);
    }
    for (int i = 0; i < types.GetSize(); ++i) mgr->PostInterfaceArrival(types[i], session, composite);
    return 1;
}

}  // namespace qtk::arrival
