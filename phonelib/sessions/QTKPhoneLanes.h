// Phone lanes: a phone's records whose handling waits (a modem port that does not open yet, a network
// adapter that is not ready) are handled on a thread of that phone's own, so that the other phones'
// records do not wait behind its retries; the phone's later records follow on the same lane, in queue
// order. Handling stays one record at a time: whoever handles a record holds the work lock, and a lane
// gives it up only while it waits.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/core/QTKLock.h"

#include <memory>
#include <vector>

namespace qtk::lanes {

// Handles one record completely (filters, handler, completion event); the record is deleted after.
using RecordHandler = void (*)(CQTKDeviceNotification& record);

// Owned by the device-change thread; its other members run on the lanes.
class CQTKPhoneLanes {
public:
    // Lanes wait on the stop event as the device-change thread does.
    CQTKPhoneLanes(HANDLE stopEvent, RecordHandler handler);
    ~CQTKPhoneLanes();  // after Stop answered true
    CQTKPhoneLanes(const CQTKPhoneLanes&) = delete;
    CQTKPhoneLanes& operator=(const CQTKPhoneLanes&) = delete;

    // Held by the device-change thread around every record it handles itself.
    CQTKCriticalSection& WorkLock() { return m_workLock; }
    // Takes the record when its phone has a lane, or when its handling may wait (it then opens the
    // phone's lane); false leaves it with the caller. Runs on the device-change thread.
    bool Offer(std::unique_ptr<CQTKDeviceNotification>& record);
    // After the stop event was set: waits, bounded, for every lane to end; the records still waiting
    // in lanes are deleted unhandled, as the device queue's are. False when a lane still runs: the
    // object must then outlive it (it is left to the process's end).
    bool Stop(DWORD waitMs);

private:
    struct Lane;
    static unsigned __stdcall LaneThread(void* lane);
    void RunLane(Lane& lane);
    Lane* FindLane(const CString& key);
    // The phone a record belongs to: its position for an arrival, the position of the session or the
    // lane that holds the link for a removal. False for records of no phone (hubs, ports).
    bool KeyOf(const CQTKDeviceNotification& record, CString& key);
    void ReapEnded();

    HANDLE m_stop;
    RecordHandler m_handler;
    CQTKCriticalSection m_workLock;
    CQTKCriticalSection m_lock;  // the lanes and their queues
    std::vector<std::unique_ptr<Lane>> m_lanes;
    bool m_stopping = false;
};

// Device ids given to arrivals that a lane is handling, before their sessions are in the list: other
// phones must not be given them, and the same position finds its own. Each lane holds at most one.
void HoldDeviceId(const CString& tid, QTKDeviceId id);
bool FindHeldDeviceId(const CString& tid, QTKDeviceId& id);
void MarkHeldDeviceIds(std::vector<bool>& inUse);
// True on a lane thread.
bool IsLane();

}  // namespace qtk::lanes
