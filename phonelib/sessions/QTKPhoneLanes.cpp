// Phone lanes: one phone's waiting records on a thread of its own, under the device-change work lock.
#include "phonelib/sessions/QTKPhoneLanes.h"

#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "platform/win/UniqueHandle.h"
#include "platform/log/LogText.h"

#include <dbt.h>
#include <process.h>

#include <deque>
#include <map>

namespace qtk::lanes {

namespace {

thread_local bool t_isLane = false;

// Interface classes whose arrival handlers wait between their attempts: the modem classes and COM
// ports (the modem session's add-with-retry) and network adapters (the ready wait and the queries).
const GUID* const kWaitingClasses[] = {
    &qtk::GUID_DEVINTERFACE_MODEM, &qtk::GUID_PHONE_MODEM_1,        &qtk::GUID_PHONE_MODEM_2,  &qtk::GUID_PHONE_MODEM_3,
    &qtk::GUID_PHONE_MODEM_4,      &qtk::GUID_DEVINTERFACE_COMPORT, &qtk::GUID_NDIS_LAN_CLASS,
};

bool MayWait(const CQTKDeviceNotification& record)
{
    if (record.m_event != QTK_EVENT_ARRIVAL || record.m_deviceType == DBT_DEVTYP_PORT) return false;
    for (const GUID* cls : kWaitingClasses)
        if (IsEqualGUID(*cls, record.m_interfaceClass)) return true;
    return false;
}

// The held ids, by the lane thread that holds them.
CQTKCriticalSection g_heldLock;
std::map<DWORD, std::pair<CString, QTKDeviceId>> g_held;

void ReleaseHeldDeviceId()
{
    CQTKSingleLock lock(g_heldLock);
    g_held.erase(GetCurrentThreadId());
}

}  // namespace

struct CQTKPhoneLanes::Lane {
    CQTKPhoneLanes* owner = nullptr;
    CString key;
    std::deque<std::unique_ptr<CQTKDeviceNotification>> queue;
    CString currentLink;         // lower case: the record being handled
    std::vector<CString> links;  // lower case: of every record the lane took; their removals follow
    UniqueHandle thread;
    bool ended = false;  // no record will be taken any more; the thread is ending
};

CQTKPhoneLanes::CQTKPhoneLanes(HANDLE stopEvent, RecordHandler handler) : m_stop(stopEvent), m_handler(handler) {}

CQTKPhoneLanes::~CQTKPhoneLanes() = default;

CQTKPhoneLanes::Lane* CQTKPhoneLanes::FindLane(const CString& key)
{
    for (auto& lane : m_lanes)
        if (!lane->ended && lane->key == key) return lane.get();
    return nullptr;
}

bool CQTKPhoneLanes::KeyOf(const CQTKDeviceNotification& record, CString& key)
{
    if (IsEqualGUID(record.m_interfaceClass, qtk::GUID_DEVINTERFACE_USB_HUB) || record.m_deviceType == DBT_DEVTYP_PORT)
        return false;
    CString link = record.m_name;
    link.MakeLower();
    if (record.m_event == QTK_EVENT_ARRIVAL) {
        CQTKDeviceIdMgr* ids = CQTKDeviceIdMgr::GetInstance();
        return ids && ids->GetTIDForDevice(link, key);
    }
    {
        CQTKSingleLock lock(m_lock);
        for (auto& lane : m_lanes) {
            if (lane->ended) continue;
            for (const CString& taken : lane->links)
                if (taken == link) {
                    key = lane->key;
                    return true;
                }
        }
    }
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return false;
    CQTKSessionListIterator it(mgr->GetSessionList());
    if (!it.FindByInterface(link, true)) return false;
    key = it.GetSession()->GetTID();
    return !key.IsEmpty();
}

void CQTKPhoneLanes::ReapEnded()
{
    for (size_t i = 0; i < m_lanes.size();) {
        Lane& lane = *m_lanes[i];
        if (lane.ended && WaitForSingleObject(lane.thread.get(), 0) == WAIT_OBJECT_0) {
            m_lanes.erase(m_lanes.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool CQTKPhoneLanes::Offer(std::unique_ptr<CQTKDeviceNotification>& record)
{
    if (QTKGetInitMode() == QTK_INITMODE_DETECTION) return false;
    bool anyLane = false;
    {
        CQTKSingleLock lock(m_lock);
        ReapEnded();
        for (auto& lane : m_lanes) anyLane = anyLane || !lane->ended;
    }
    const bool mayWait = MayWait(*record);
    // Only a record that may wait, or one that may belong to a busy phone, needs to know its phone.
    CString key;
    if ((!mayWait && !anyLane) || !KeyOf(*record, key)) return false;
    CString link = record->m_name;
    link.MakeLower();
    CQTKSingleLock lock(m_lock);
    if (Lane* lane = FindLane(key)) {
        lane->links.push_back(link);
        lane->queue.push_back(std::move(record));
        return true;
    }
    if (!mayWait || m_stopping) return false;
    auto lane = std::make_unique<Lane>();
    lane->owner = this;
    lane->key = key;
    lane->links.push_back(link);
    lane->queue.push_back(std::move(record));
    const uintptr_t thread =
        _beginthreadex(nullptr, 0, &CQTKPhoneLanes::LaneThread, lane.get(), CREATE_SUSPENDED, nullptr);
    if (!thread) {
        record = std::move(lane->queue.front());  // handled by the caller, as before lanes
        return false;
    }
    lane->thread.reset(reinterpret_cast<HANDLE>(thread));
    ResumeThread(lane->thread.get());
    m_lanes.push_back(std::move(lane));
    return true;
}

unsigned __stdcall CQTKPhoneLanes::LaneThread(void* arg)
{
    auto* lane = static_cast<Lane*>(arg);
    try {
        lane->owner->RunLane(*lane);
    } catch (...) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKPhoneLanes - Exception (%s)",
               platform::LogText(lane->currentLink).GetString());
    }
    return 0;
}

void CQTKPhoneLanes::RunLane(Lane& lane)
{
    t_isLane = true;
    qtk::threads::SetCurrentStopEvent(m_stop);
    for (;;) {
        std::unique_ptr<CQTKDeviceNotification> record;
        {
            CQTKSingleLock lock(m_lock);
            if (lane.queue.empty() || m_stopping) {
                lane.queue.clear();  // after a stop: deleted unhandled
                lane.currentLink.Empty();
                lane.ended = true;
                return;
            }
            record = std::move(lane.queue.front());
            lane.queue.pop_front();
            lane.currentLink = record->m_name;
            lane.currentLink.MakeLower();
        }
        CQTKSingleLock work(m_workLock);
        qtk::threads::SetCurrentWorkLock(&m_workLock);
        m_handler(*record);
        qtk::threads::SetCurrentWorkLock(nullptr);
        ReleaseHeldDeviceId();
    }
}

bool CQTKPhoneLanes::Stop(DWORD waitMs)
{
    std::vector<HANDLE> threads;
    {
        CQTKSingleLock lock(m_lock);
        m_stopping = true;
        for (auto& lane : m_lanes) threads.push_back(lane->thread.get());
    }
    // The lanes' pauses end with the stop event; what they handle then ends quickly.
    const ULONGLONG end = GetTickCount64() + waitMs;
    bool allEnded = true;
    for (HANDLE thread : threads) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        allEnded = WaitForSingleObject(thread, left) == WAIT_OBJECT_0 && allEnded;
    }
    if (!allEnded) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKPhoneLanes::Stop - A lane is still running");
        return false;
    }
    CQTKSingleLock lock(m_lock);
    m_lanes.clear();
    return true;
}

void HoldDeviceId(const CString& tid, QTKDeviceId id)
{
    if (!t_isLane || id == QTK_NO_DEVICE_ID) return;
    CQTKSingleLock lock(g_heldLock);
    g_held[GetCurrentThreadId()] = {tid, id};
}

bool FindHeldDeviceId(const CString& tid, QTKDeviceId& id)
{
    CQTKSingleLock lock(g_heldLock);
    for (const auto& [thread, held] : g_held)
        if (!tid.IsEmpty() && held.first == tid) {
            id = held.second;
            return true;
        }
    return false;
}

void MarkHeldDeviceIds(std::vector<bool>& inUse)
{
    // A lane's own id is its own record's: it may be given to that record again.
    const DWORD self = GetCurrentThreadId();
    CQTKSingleLock lock(g_heldLock);
    for (const auto& [thread, held] : g_held)
        if (thread != self) inUse[held.second] = true;
}

bool IsLane()
{
    return t_isLane;
}

}  // namespace qtk::lanes
