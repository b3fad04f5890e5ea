// Pieces the USB driver and modem sessions share: the packet dump of a failed write, the removal
// broadcast, and one overlapped request whose memory outlives a cancel that does not complete.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/sessions/QTKInterfaceInfo.h"
#include "platform/win/UniqueHandle.h"

#include <memory>

namespace qtk::sessions {

// "CQTKSession::DumpPacket - (<n> bytes)" at level E, then "CQTKSession::DumpPacket - " and each byte
// as "%02x " at level V, under the device id: packets can carry unlock codes.
void DumpPacket(QTKDeviceId deviceId, const BYTE* bytes, DWORD length);

// WM_QTK_DEVICE_REMOVAL (device id, interface type) posted to every top-level window.
void BroadcastRemoval(QTKDeviceId deviceId, QTKInterfaceType type);

// Closes an interface handle through the device seam (which forwards handles it did not open).
void CloseDeviceHandle(QTKHandle handle);

// Closes the handle of the first record whose description matches, ignoring case, and keeps the
// record; call with the interface lock held. 0, or 75 when none matches.
int CloseRecordByDescription(CQTKInterfaceInfoArray& records, const CString& description);

// One overlapped request with its event and buffers. The driver may still write into them until the
// request completes, so Finish cancels and waits for completion before the memory may go; a request
// that a cancel cannot end in time is left allocated on purpose rather than freed under the driver.
class OverlappedRequest {
public:
    static constexpr DWORD kReplySize = 4101;
    static constexpr DWORD kRequestSize = 4102;
    // Bounded wait for a cancelled request to complete.
    static constexpr DWORD kCancelWaitMs = 5000;

    // Null when the event cannot be created.
    static std::unique_ptr<OverlappedRequest> Create();

    OVERLAPPED* Overlapped() { return &m_ov; }
    HANDLE Event() const { return m_event.get(); }
    BYTE* Reply() { return m_reply; }
    BYTE* Request() { return m_request; }

    // Clears the status and offsets and resets the event, for the record's next request.
    void Rearm();
    // Cancels the handle's I/O and waits for this request to end; returns false when it did not.
    // done, when given, receives the count the request moved before it ended.
    bool CancelAndWait(HANDLE handle, DWORD* done = nullptr);
    // Drops the request: when it may still be running it is leaked instead of freed.
    static void Release(std::unique_ptr<OverlappedRequest> request, bool settled);

private:
    OverlappedRequest() = default;
    OVERLAPPED m_ov{};
    UniqueHandle m_event;
    BYTE m_reply[kReplySize] = {};
    BYTE m_request[kRequestSize] = {};
};

}  // namespace qtk::sessions
