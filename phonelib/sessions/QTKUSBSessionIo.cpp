// Reads and writes of the USB driver session: one overlapped driver request per call, bounded by the
// caller's time-out, and always settled (completed, or cancelled and waited for) before returning.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/sessions/QTKUSBSession.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"

#include <algorithm>
#include <cstring>

using qtk::sessions::OverlappedRequest;

namespace {
constexpr DWORD kControlPauseMs = 10;
constexpr DWORD kControlSetupBytes = 9;
constexpr DWORD kReadRequestBytes = 5;
constexpr DWORD kControlWriteReply = 5;
constexpr DWORD kDescriptorRequestBytes = 13;
constexpr DWORD kDescriptorReplyBytes = 261;
constexpr DWORD kDescriptorWaitMs = 2000;

enum class Stage { Done, IssueFailed, ResultFailed, TimedOut, WaitFailed };
struct Outcome {
    Stage stage = Stage::Done;
    DWORD error = 0;
    DWORD bytes = 0;
};

void PutLe32(BYTE* at, DWORD v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(v >> (8 * i));
}

Outcome Run(HANDLE h, DWORD code, OverlappedRequest& r, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
            DWORD timeoutMs)
{
    platform::device::IDeviceApi& api = platform::device::Api();
    Outcome o;
    DWORD n = 0;
    if (!api.DeviceIoControl(h, code, const_cast<BYTE*>(in), inSize, out, outSize, &n, r.Overlapped())) {
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return {Stage::IssueFailed, error, 0};
    }
    // A library thread that is asked to stop gives the request up as if it had timed out.
    DWORD wait = qtk::threads::WaitUnlessStopping(r.Event(), timeoutMs);
    if (wait == WAIT_TIMEOUT || wait == qtk::threads::kStopped) return {Stage::TimedOut, WAIT_TIMEOUT, 0};
    if (wait != WAIT_OBJECT_0) return {Stage::WaitFailed, GetLastError(), 0};
    if (!api.GetOverlappedResult(h, r.Overlapped(), &o.bytes, FALSE)) return {Stage::ResultFailed, GetLastError(), 0};
    return o;
}

// After a failure: a request that completed needs only the handle's cancel; one still running is
// cancelled and waited for. True when nothing can touch the request's memory any more.
bool Settle(HANDLE h, OverlappedRequest& r, Stage stage)
{
    if (stage == Stage::TimedOut || stage == Stage::WaitFailed) return r.CancelAndWait(h);
    platform::device::Api().CancelIo(h);
    return true;
}
}  // namespace

QTKResultCode CQTKUSBSession::ReadData(QTKHandle handle, int channel, BYTE* buffer, DWORD& length, DWORD timeoutMs, int)
{
    if (!buffer) return QTK_ERR_INVALID_PARAMETER;
    std::unique_ptr<OverlappedRequest> r = OverlappedRequest::Create();
    if (!r) return QTK_ERR_IO;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    const QTKDeviceId id = GetDeviceId();
    const bool control = channel == QTK_USB_CONTROL_CHANNEL;
    const DWORD capacity = control ? std::min(length, kControlReadCapacity) : length;
    DWORD inSize = kReadRequestBytes;
    if (control) {
        Sleep(kControlPauseMs);
        std::memcpy(r->Request(), buffer, std::min(length, kControlSetupBytes));
        inSize = kControlSetupBytes;
    } else {
        r->Request()[0] = static_cast<BYTE>(channel);
        PutLe32(r->Request() + 1, length);
    }
    Outcome o = Run(h, control ? IOCTL_R9V_CONTROL : IOCTL_R9V_READ, *r, r->Request(), inSize, r->Reply(),
                    OverlappedRequest::kReplySize, timeoutMs);
    QTKResultCode result = QTK_OK;
    switch (o.stage) {
        case Stage::IssueFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - DeviceIOControl error (%#x)",
                   static_cast<unsigned>(o.error));
            platform::device::Api().CancelIo(h);
            return o.error == ERROR_CRC ? QTK_ERR_CRC : QTK_ERR_READ_FAILED;
        case Stage::Done:
            if (o.bytes < kReplyHeader) {
                QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - Length error");
                result = QTK_ERR_READ_FAILED;
            } else {
                // Never more than the caller can take, whatever the driver sent.
                length = std::min(o.bytes - kReplyHeader, capacity);
                std::memcpy(buffer, r->Reply() + kReplyHeader, length);
            }
            break;
        case Stage::ResultFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - GetOverlappedResult error (%#x)",
                   static_cast<unsigned>(o.error));
            result = QTK_ERR_READ_FAILED;
            break;
        case Stage::TimedOut:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - Timeout");
            result = QTK_ERR_TIMEOUT;
            break;
        case Stage::WaitFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - Unknown Windows error");
            result = QTK_ERR_IO;
            break;
    }
    bool settled = true;
    if (result != QTK_OK) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::ReadData - Cancelling I/O operation");
        settled = Settle(h, *r, o.stage);
    }
    OverlappedRequest::Release(std::move(r), settled);
    return result;
}

bool CQTKUSBSession::WriteData(QTKHandle handle, int channel, const BYTE* buffer, DWORD& length, DWORD timeoutMs)
{
    if (!buffer && length) return false;
    const bool control = channel == QTK_USB_CONTROL_CHANNEL;
    if (!control && length > kMaxWriteData) return false;
    std::unique_ptr<OverlappedRequest> r = OverlappedRequest::Create();
    if (!r) return false;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    const QTKDeviceId id = GetDeviceId();
    Outcome o;
    if (control) {
        Sleep(kControlPauseMs);
        o = Run(h, IOCTL_R9V_CONTROL, *r, buffer, length, r->Reply(), kControlWriteReply, timeoutMs);
    } else {
        BYTE* request = r->Request();
        request[0] = static_cast<BYTE>(channel);
        PutLe32(request + 1, length);
        if (length) std::memcpy(request + 5, buffer, length);
        request[5 + length] = 0;  // the driver's pad byte
        o = Run(h, IOCTL_R9V_WRITE, *r, request, length + 6, nullptr, 0, timeoutMs);
    }
    const DWORD sent = length;
    switch (o.stage) {
        case Stage::IssueFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::WriteData - DeviceIOControl error (%#x)",
                   static_cast<unsigned>(o.error));
            platform::device::Api().CancelIo(h);
            qtk::sessions::DumpPacket(id, buffer, sent);
            return false;
        case Stage::Done:
            // A completed request sent every byte; the count the driver reports is that of its reply
            // buffer (none for a data write, the control write's 5), which callers would take for a
            // short write (the serial test-command transport checks it on the control channel).
            length = sent;
            return true;
        case Stage::ResultFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::WriteData - GetOverlappedResult error (%#x)",
                   static_cast<unsigned>(o.error));
            qtk::sessions::DumpPacket(id, buffer, sent);
            break;
        case Stage::TimedOut:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::WriteData - Timeout");
            break;
        case Stage::WaitFailed:
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::WriteData - Unknown Windows error");
            break;
    }
    QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBSession::WriteData - Cancelling I/O operation");
    const bool settled = Settle(h, *r, o.stage);
    OverlappedRequest::Release(std::move(r), settled);
    return false;
}

bool CQTKUSBSession::GetInterfaceDescriptor(QTKHandle handle, BYTE* descriptor9)
{
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    std::unique_ptr<OverlappedRequest> r = OverlappedRequest::Create();
    Outcome o;
    if (r)
        o = Run(h, IOCTL_R9V_GET_INTERFACE_DESCRIPTOR, *r, r->Request(), kDescriptorRequestBytes, r->Reply(),
                kDescriptorReplyBytes, kDescriptorWaitMs);
    if (!r || o.stage != Stage::Done || o.bytes < kReplyHeader + 9) {
        const bool settled = !r || Settle(h, *r, o.stage);
        OverlappedRequest::Release(std::move(r), settled);
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBSession::GetInterfaceDescriptor - Could not get Interface Descriptor");
        return false;
    }
    std::memcpy(descriptor9, r->Reply() + kReplyHeader, 9);
    return true;
}
