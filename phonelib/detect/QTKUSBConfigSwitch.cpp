// CQTKUSBConfigMgr: a switch through one interface: the six driver-level methods, each bounded,
// and the wait for the old interface to leave.
#include "phonelib/detect/QTKUSBConfigMgr.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <cstdio>
#include <cstring>
#include <mutex>

using platform::device::Api;
using qtk::sessions::OverlappedRequest;

namespace {

// {8DA8AE77-D0ED-4673-8778-0C9DA9F967ED}
constexpr GUID GUID_SWITCH_PARENT_INTERFACE = {
    0x8DA8AE77, 0xD0ED, 0x4673, {0x87, 0x78, 0x0C, 0x9D, 0xA9, 0xF9, 0x67, 0xED}};

constexpr DWORD IOCTL_CORVAMODEM_SWITCH = 0x90000004;
constexpr DWORD IOCTL_R9V_CONTROL = 0x80002014;
constexpr DWORD IOCTL_IMAGING_SWITCH = 0x80002024;
constexpr DWORD IOCTL_SWITCH_PARENT = 0x80002028;
constexpr DWORD kSetupPacketSize = 9;
constexpr DWORD kSetupReplySize = 5;
constexpr DWORD kImagingSize = 20;
constexpr UCHAR kSwitchCdbLength = 13;
constexpr UCHAR kSwitchOpcode = 0xD6;
// Far shorter than the default method wait of 25000 ms, so the driver's own time limit normally
// ends a pass-through request before Settle cancels it.
constexpr ULONG kScsiTimeoutSeconds = 5;
constexpr DWORD kModeReplySize = 80;

// Guards the timings as one value: readers and writers copy the whole structure, so no wait sees a
// half-changed set.
std::mutex g_timingsLock;
CQTKSwitchTimings g_timings;

// The ways a switch can be sent. ChooseMethod picks one from the interface type and link, and
// RunMethod calls the matching function.
enum class Method { CorvaModem, CvlSwitch, ImagingIO, VendorRequest, AtMode, ScsiPassThru };

void LogError(const char* format, DWORD error)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, format, static_cast<unsigned>(error));
}

// Waits for an overlapped request that went pending; false (the request cancelled) when it did not
// complete in time or failed. error gets the reason.
bool Settle(SwitchParams& p, BOOL started, DWORD& transferred, DWORD& error)
{
    OverlappedRequest& r = *p.request;
    // The error is read before any other call can replace it.
    error = started ? ERROR_SUCCESS : GetLastError();
    if (started) return true;
    // Any error other than pending means that no request is running, so there is nothing to wait
    // for or cancel and settled keeps its value.
    if (error != ERROR_IO_PENDING) return false;
    // A stopping library thread gives the request up as if it had timed out.
    const DWORD wait = qtk::threads::WaitUnlessStopping(r.Event(), CQTKUSBConfigMgr::Timings().methodWaitMs);
    if (wait == WAIT_OBJECT_0) {
        // The event has already reported completion, so the result is fetched without waiting. A
        // request that completed with an error fails here with its own code.
        if (Api().GetOverlappedResult(p.handle, r.Overlapped(), &transferred, FALSE)) return true;
        error = GetLastError();
        return false;
    }
    // A stop is reported under the same code as a time-out; only a wait that itself failed reports
    // the system's last error.
    error = wait == WAIT_TIMEOUT || wait == qtk::threads::kStopped ? WAIT_TIMEOUT : GetLastError();
    // Remembers whether the cancelled request has really ended. CloseSwitchParams passes this on
    // when it gives up the request, whose buffers the driver may still be using.
    p.settled = r.CancelAndWait(p.handle);
    return false;
}

// Prepares the one OVERLAPPED for its next use, as AT+MODE runs a write and then a read through
// it. The event handle is saved because clearing the structure would wipe it, and it is reset
// because a leftover signal would make the next wait return before the transfer is done.
void Rearm(SwitchParams& p)
{
    OVERLAPPED* ov = p.request->Overlapped();
    HANDLE event = ov->hEvent;
    std::memset(ov, 0, sizeof(*ov));
    ov->hEvent = event;
    ResetEvent(event);
}

// One driver request with the params' buffers: inSize bytes of the request buffer in, outSize of the
// reply buffer out. 0 on completion, 172 (logged under the method's name) otherwise.
QTKResultCode DriverRequest(SwitchParams& p, const char* name, DWORD code, DWORD inSize, DWORD outSize)
{
    // Must come before the request starts; doing it later would wipe the state of a running
    // transfer.
    Rearm(p);
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
    BOOL started =
        Api().DeviceIoControl(p.handle, code, p.request->Request(), inSize, outSize ? p.request->Reply() : nullptr,
                              outSize, &transferred, p.request->Overlapped());
    // Completion alone decides: neither the number of bytes returned nor the content of the reply
    // is examined.
    if (Settle(p, started, transferred, error)) return QTK_OK;
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "%s - WaitForSingleObject error (%#x)", name,
           static_cast<unsigned>(error));
    return QTK_ERR_SWITCH_FAILED;
}

QTKResultCode SetupPacketRequest(SwitchParams& p, const char* name, DWORD code, BYTE target)
{
    // Shared by CORVAMODEM and VendorRequest, which differ only in control code and log name. The
    // target is byte 4, so target 8 sends 40 01 00 00 08 00 00 00 00 in hexadecimal.
    const BYTE setup[kSetupPacketSize] = {0x40, 0x01, 0, 0, target, 0, 0, 0, 0};
    std::memcpy(p.request->Request(), setup, sizeof(setup));
    return DriverRequest(p, name, code, sizeof(setup), kSetupReplySize);
}

QTKResultCode CORVAMODEM(BYTE target, SwitchParams& p)
{
    return SetupPacketRequest(p, "CORVAMODEM", IOCTL_CORVAMODEM_SWITCH, target);
}

QTKResultCode VendorRequest(BYTE target, SwitchParams& p)
{
    return SetupPacketRequest(p, "VendorRequest", IOCTL_R9V_CONTROL, target);
}

QTKResultCode ImagingIO(BYTE target, SwitchParams& p)
{
    BYTE* in = p.request->Request();
    // All 20 bytes go to the driver, so those not set below must be zero. The target goes into
    // byte 12, and no reply buffer is passed.
    std::memset(in, 0, kImagingSize);
    in[12] = target;
    in[16] = 1;
    return DriverRequest(p, "ImagingIO", IOCTL_IMAGING_SWITCH, kImagingSize, 0);
}

QTKResultCode CVLSWITCH(BYTE target, SwitchParams& p)
{
    // The whole request is the target byte, and one byte is accepted back. It goes to the parent
    // link that ChooseMethod found, not to the interface itself.
    p.request->Request()[0] = target;
    return DriverRequest(p, "CVLSWITCH", IOCTL_SWITCH_PARENT, 1, 1);
}

// The pass-through record has the layout of this build's pointer width (its Length says which).
QTKResultCode SCSIPASSTHRU(BYTE target, SwitchParams& p)
{
    // Starts zeroed, so the data length and the command bytes not set below stay 0.
    SCSI_PASS_THROUGH spt{};
    spt.Length = sizeof(spt);
    spt.CdbLength = kSwitchCdbLength;
    spt.DataIn = SCSI_IOCTL_DATA_IN;
    spt.TimeOutValue = kScsiTimeoutSeconds;
    spt.Cdb[0] = kSwitchOpcode;
    // Target 1 is sent as 0 and others unchanged, so 8 stays 8. Index 10 lies within the 13
    // command bytes declared above.
    spt.Cdb[10] = target == 1 ? 0 : target;
    std::memcpy(p.request->Request(), &spt, sizeof(spt));
    return DriverRequest(p, "SCSIPASSTHRU", IOCTL_SCSI_PASS_THROUGH, sizeof(spt), 0);
}

// A write or read of AT+MODE, bounded by the method wait: modem ports are overlapped, the modem
// session's as well as one opened here.
bool ModeTransfer(SwitchParams& p, bool write, void* buffer, DWORD size, DWORD& transferred, DWORD& error)
{
    transferred = 0;
    error = ERROR_SUCCESS;
    Rearm(p);
    OVERLAPPED* ov = p.request->Overlapped();
    // The result is not final yet: with an overlapped handle a false return may only mean that the
    // transfer is pending, which Settle sorts out.
    BOOL ok = write ? Api().WriteFile(p.handle, buffer, size, &transferred, ov)
                    : Api().ReadFile(p.handle, buffer, size, &transferred, ov);
    // A port transfer that the port's time-outs end is a short one, not a failure.
    return Settle(p, ok, transferred, error) || error == ERROR_TIMEOUT;
}

QTKResultCode ATMODE(BYTE target, SwitchParams& p)
{
    // Two targets have other numbers in this command: 14 is sent as 24 and 15 as 26. Others go out
    // as they are, so target 8 sends "AT+MODE=8" and a line end. The longest case, 255, needs 14
    // characters with the terminator and fits the 16.
    const int sent = target == 14 ? 24 : target == 15 ? 26 : target;
    char command[16];
    const int length = std::snprintf(command, sizeof(command), "AT+MODE=%d\r\n", sent);
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
    if (!ModeTransfer(p, true, command, static_cast<DWORD>(length), transferred, error)) {
        LogError("AT+MODE - WriteFile error (%#x)", error);
        return QTK_ERR_SWITCH_FAILED;
    }
    // One byte more than is read and zeroed beforehand, so the text is terminated even after a
    // full 80-byte reply. Write and read each get the full method wait, so with the defaults the
    // two can take about 50 seconds together.
    char reply[kModeReplySize + 1] = {};
    if (!ModeTransfer(p, false, reply, kModeReplySize, transferred, error)) {
        LogError("AT+MODE - ReadFile error (%#x)", error);
        return QTK_ERR_SWITCH_FAILED;
    }
    CString text(reply);
    // Only the word ERROR, in any letter case, means refusal. An empty reply, as after a port
    // time-out, counts as accepted.
    return text.MakeUpper().Find("ERROR") >= 0 ? QTK_ERR_SWITCH_FAILED : QTK_OK;
}

QTKResultCode RunMethod(Method method, BYTE target, SwitchParams& p)
{
    switch (method) {
        case Method::CorvaModem:
            return CORVAMODEM(target, p);
        case Method::CvlSwitch:
            return CVLSWITCH(target, p);
        case Method::ImagingIO:
            return ImagingIO(target, p);
        case Method::VendorRequest:
            return VendorRequest(target, p);
        case Method::AtMode:
            return ATMODE(target, p);
        case Method::ScsiPassThru:
            return SCSIPASSTHRU(target, p);
    }
    // Reached only by a value outside the enumeration, and answered as a failed switch.
    return QTK_ERR_SWITCH_FAILED;
}

bool IsModemFilterInterface(const CString& link)
{
    return CQTKUSBUtilities::IsModemFilterEnabled("cvlmodem", link);
}

bool HasSwitchParent(const CString& link, CString& parent)
{
    return CQTKUSBUtilities::GetParentDeviceSymLink(link, parent, GUID_SWITCH_PARENT_INTERFACE);
}

// The method for the interface type and the link its request goes to.
Method ChooseMethod(const CString& link, QTKInterfaceType type, CString& target)
{
    target = link;
    // The communication and MSD types are settled before a parent is looked for, so a switch
    // parent never changes their method. The communication type uses the driver request when the
    // modem filter serves the link, and the AT command otherwise.
    if (type == QTK_INTF_COMMUNICATION) return IsModemFilterInterface(link) ? Method::CorvaModem : Method::AtMode;
    if (type == QTK_INTF_MSD) return Method::ScsiPassThru;
    CString parent;
    // A switch parent takes precedence over the type: a PTP interface uses ImagingIO only without
    // one, and remaining types such as MTP then fall back to VendorRequest.
    if (HasSwitchParent(link, parent)) {
        target = parent;
        return Method::CvlSwitch;
    }
    return type == QTK_INTF_PTP ? Method::ImagingIO : Method::VendorRequest;
}

DWORD ModeSwitchTimeoutMs()
{
    int value = 0;
    const int fallback = 0;
    CQTKSettings::GetIntWithDefault("Configuration", "ModeSwitchTimeOut", &fallback, value);
    // Missing, zero and negative settings all give 0, which SwitchInterface takes as "do not wait
    // for the interface to leave".
    return value > 0 ? static_cast<DWORD>(value) : 0;
}

}  // namespace

// Constructor and destructor are defined here because the header only declares OverlappedRequest,
// and unique_ptr needs the complete type to delete it.
SwitchParams::SwitchParams() = default;
SwitchParams::~SwitchParams() = default;

CQTKSwitchTimings CQTKUSBConfigMgr::Timings()
{
    std::lock_guard<std::mutex> g(g_timingsLock);
    return g_timings;
}

// Applies to the whole process. A wait already running keeps the time it started with.
void CQTKUSBConfigMgr::SetTimings(const CQTKSwitchTimings& timings)
{
    std::lock_guard<std::mutex> g(g_timingsLock);
    g_timings = timings;
}

bool CQTKUSBConfigMgr::CreateSwitchParams(const CString& link, QTKHandle handle, SwitchParams& params)
{
    // An invalid handle is the caller's way of asking for a new one. A handle that was passed in
    // stays the caller's and is not closed with the params.
    params.ownHandle = handle == QTK_INVALID_HANDLE;
    params.handle = reinterpret_cast<HANDLE>(handle);
    if (params.ownHandle) {
        // Opened overlapped because the methods start their requests and then wait for them in
        // Settle with a time limit.
        params.handle = Api().CreateFileA(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (params.handle == INVALID_HANDLE_VALUE || !params.handle) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKUSBConfigMgr::CreateSwitchParams - Failed to create handle, Error = (%d)",
                   static_cast<int>(GetLastError()));
            // Nothing was opened, so a later CloseSwitchParams must not try to close it.
            params.ownHandle = false;
            return false;
        }
    }
    params.request = OverlappedRequest::Create();
    if (!params.request) {
        // Gives back a handle opened just above, so a failed call leaves no open handle behind.
        CloseSwitchParams(params);
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKUSBConfigMgr::CreateSwitchParams - Failed to create overlapped event");
        return false;
    }
    return true;
}

void CQTKUSBConfigMgr::CloseSwitchParams(SwitchParams& params)
{
    // The handle goes first, then the request with its settled mark. Clearing the ownership mark
    // keeps a second call from closing the same handle value again.
    if (params.ownHandle) Api().CloseHandle(params.handle);
    params.ownHandle = false;
    params.handle = INVALID_HANDLE_VALUE;
    OverlappedRequest::Release(std::move(params.request), params.settled);
}

// Runs one switch from start to end: choose the method and link, arm the leave event if it will be
// awaited, send the request, close the attempt's params and only then wait. Success means the
// request completed and, where a wait applies, that the interface also left in time.
QTKResultCode CQTKUSBConfigMgr::SwitchInterface(int target, const CString& link, QTKInterfaceType type,
                                                QTKHandle handle)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|SWITCH| - (%s), intf = (%d), target = (%d)",
           platform::LogText(link).GetString(), type, target);
    CString requestLink;
    const Method method = ChooseMethod(link, type, requestLink);
    // The request goes to the parent's link, so a handle of the interface itself is of no use;
    // dropping it makes CreateSwitchParams open the parent.
    if (method == Method::CvlSwitch) handle = QTK_INVALID_HANDLE;

    // The event is armed before the request goes out: a phone may leave before its answer is back.
    // On the device-change thread the leave can only be seen after this returns, so it is not awaited.
    const DWORD timeoutMs = ModeSwitchTimeoutMs();
    HANDLE left = nullptr;
    QTKResultCode result = QTK_ERR_SWITCH_FAILED;
    // The assignment runs only if both earlier tests hold, so left stays null whenever no wait is
    // wanted. If the event cannot be made, the switch is not sent at all, as its outcome could not
    // be observed.
    if (timeoutMs > 0 && !CQTKSession::IsDeviceChangeThread() && !(left = RegisterSwitchEvent(link))) {
        result = QTK_ERR_FAILED;
    } else {
        SwitchParams params;
        if (CreateSwitchParams(requestLink, handle, params)) {
            // The methods take one byte, so only the low eight bits of the target are sent: 8
            // stays 8, while -1 would become 255.
            result = RunMethod(method, static_cast<BYTE>(target & 0xFF), params);
            CloseSwitchParams(params);
        }
        // A failed request is not followed by a wait. With ModeSwitchTimeOut at 30000, a phone
        // that accepted the switch has 30 seconds to leave before QTK_ERR_INTERFACE_TIMEOUT is
        // returned.
        if (result == QTK_OK && left)
            result = qtk::threads::WaitForLibraryThreads(left, timeoutMs) == WAIT_OBJECT_0 ? QTK_OK
                                                                                           : QTK_ERR_INTERFACE_TIMEOUT;
    }
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|SWITCH| - QTK error = (%d)", result);
    return result;
}
