// Shared pieces of the USB driver and modem sessions.
#include "phonelib/sessions/QTKUSBSessionCommon.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "platform/device/DeviceApi.h"

#include <string>

namespace qtk::sessions {

void DumpPacket(QTKDeviceId deviceId, const BYTE* bytes, DWORD length)
{
    QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSession::DumpPacket - (%lu bytes)",
           static_cast<unsigned long>(length));
    std::string text = "CQTKSession::DumpPacket - ";
    char two[4];
    for (DWORD i = 0; bytes && i < length; ++i) {
        wsprintfA(two, "%02x ", bytes[i]);
        text += two;
    }
    QTKLog(deviceId, QTK_LOG_VERBOSE, QTK_LOGCAT_CORE, "%s", text.c_str());
}

void BroadcastRemoval(QTKDeviceId deviceId, QTKInterfaceType type)
{
    PostMessageA(HWND_BROADCAST, WM_QTK_DEVICE_REMOVAL, deviceId, static_cast<LPARAM>(type));
}

void CloseDeviceHandle(QTKHandle handle)
{
    if (handle != QTK_INVALID_HANDLE) platform::device::Api().CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int CloseRecordByDescription(CQTKInterfaceInfoArray& records, const CString& description)
{
    for (CQTKInterfaceInfo& info : records) {
        if (info.m_description.CompareNoCase(description) == 0) {
            CloseDeviceHandle(info.m_handle);
            info.m_handle = QTK_INVALID_HANDLE;
            return QTK_OK;
        }
    }
    return QTK_ERR_INTERFACE_NOT_FOUND;
}

std::unique_ptr<OverlappedRequest> OverlappedRequest::Create()
{
    std::unique_ptr<OverlappedRequest> r(new OverlappedRequest());
    r->m_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!r->m_event || !ResetEvent(r->m_event.get())) return nullptr;
    r->m_ov.hEvent = r->m_event.get();
    return r;
}

void OverlappedRequest::Rearm()
{
    HANDLE event = m_ov.hEvent;
    m_ov = OVERLAPPED{};
    m_ov.hEvent = event;
    ResetEvent(event);
}

bool OverlappedRequest::CancelAndWait(HANDLE handle, DWORD* done)
{
    platform::device::IDeviceApi& api = platform::device::Api();
    api.CancelIo(handle);
    if (done) *done = 0;
    if (WaitForSingleObject(m_event.get(), kCancelWaitMs) != WAIT_OBJECT_0) return false;
    DWORD n = 0;
    // Completed (with whatever status): collect it so nothing refers to the record any more.
    api.GetOverlappedResult(handle, &m_ov, &n, TRUE);
    if (done) *done = n;
    return true;
}

void OverlappedRequest::Release(std::unique_ptr<OverlappedRequest> request, bool settled)
{
    if (!settled) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "OverlappedRequest - a cancelled request did not complete; its buffers are kept");
        (void)request.release();
    }
}

}  // namespace qtk::sessions
