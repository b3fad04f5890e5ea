// The modem session's reads and writes and its AT and DIAG probes.
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/sessions/QTKUSBMDMSession.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <cstring>
#include <memory>

using platform::device::Api;
using qtk::sessions::OverlappedRequest;

namespace {
// Moves bytes over an open port and uses that to ask the phone what state it is in. TransferOn
// runs one overlapped transfer and reports how it ended; PortTransfer gives it a request record
// and reduces the outcome to true or false. ReadData and WriteData sit on top, and the DIAG and
// charging checks go through them. The first write to an AT port runs TestModem, whose
// IsModemValid probe calls PortTransfer directly. m_modemTested, guarded by m_modemTestLock,
// remembers for the whole session that this test has run.
constexpr DWORD kDiagWaitMs = 8000;
constexpr DWORD kPortTransferBoundMs = 60000;
constexpr int kDiagActivateAttempts = 3;
const BYTE kDiagProbe[] = {0x0C, 0x14, 0x3A, 0x7E};  // DIAG status request, CRC-16/X-25, frame end
}  // namespace

bool CQTKUSBMDMSession::CarriesAt(QTKInterfaceType type)
{
    // A QC interface is left out, so DIAG traffic there gets neither an "AT" probe nor a purge
    // before a write.
    return type == QTK_INTF_COMMUNICATION || type == QTK_INTF_AT_COMM;
}

CQTKUSBMDMSession::PortOutcome CQTKUSBMDMSession::TransferOn(HANDLE port, OverlappedRequest& request, bool write,
                                                             void* buffer, DWORD length, DWORD waitMs, DWORD& done)
{
    // Overlapped, so that a removal (CancelPortIo) or the thread's stop ends a transfer that waits on
    // the port: a synchronous read or write cannot be ended by anything but the port's own time-outs.
    done = 0;
    // The record may have carried an earlier transfer, whose signalled event would end the new
    // wait at once.
    request.Rearm();
    const BOOL atOnce = write ? Api().WriteFile(port, buffer, length, nullptr, request.Overlapped())
                              : Api().ReadFile(port, buffer, length, nullptr, request.Overlapped());
    // ERROR_IO_PENDING is the normal start of an overlapped transfer. With another error nothing
    // was queued, so there is nothing to cancel.
    if (!atOnce && GetLastError() != ERROR_IO_PENDING) return PortOutcome::Failed;
    const DWORD waited = atOnce ? WAIT_OBJECT_0 : qtk::threads::WaitUnlessStopping(request.Event(), waitMs);
    if (waited != WAIT_OBJECT_0) {
        // The request ends before its record or buffer may go or be used again.
        if (!request.CancelAndWait(port, &done)) return PortOutcome::Lost;
        // Set after the cancel, which may change the last error, so that callers log an aborted
        // operation.
        SetLastError(ERROR_OPERATION_ABORTED);
        // A time-out and a stop are told apart here; another wait result, such as a failed wait,
        // counts as Failed.
        if (waited == WAIT_TIMEOUT) return PortOutcome::TimedOut;
        return waited == qtk::threads::kStopped ? PortOutcome::Stopped : PortOutcome::Failed;
    }
    // A transfer that the port's time-outs end is a short one, as the synchronous call has it (Wine
    // reports it as ERROR_TIMEOUT).
    if (!Api().GetOverlappedResult(port, request.Overlapped(), &done, FALSE) && GetLastError() != ERROR_TIMEOUT)
        return PortOutcome::Failed;
    // Both outcomes are successes, and done may be less than length, or 0 when the port's
    // time-outs ran out on a silent phone.
    return atOnce ? PortOutcome::DoneAtOnce : PortOutcome::Done;
}

bool CQTKUSBMDMSession::PortTransfer(QTKHandle handle, bool write, void* buffer, DWORD length, DWORD& done)
{
    done = 0;
    // On the heap rather than the stack: after a Lost outcome the driver may still write into the
    // record when this method has returned.
    std::unique_ptr<OverlappedRequest> r = OverlappedRequest::Create();
    if (!r) return false;
    // The port's time-outs end every transfer; the bound only holds a port that never completes one.
    const PortOutcome outcome =
        TransferOn(reinterpret_cast<HANDLE>(handle), *r, write, buffer, length, kPortTransferBoundMs, done);
    // The flag tells Release whether the transfer has ended; it is false only for Lost, when the
    // record may still be in use.
    OverlappedRequest::Release(std::move(r), outcome != PortOutcome::Lost);
    if (outcome == PortOutcome::Done || outcome == PortOutcome::DoneAtOnce) return true;
    // A cancelled transfer may have moved some bytes, but callers get a count only with success.
    done = 0;
    return false;
}

void CQTKUSBMDMSession::PurgeUnreadAnswer(QTKHandle handle)
{
    // What an earlier AT command left unread is no answer to this one. DIAG traffic on a QC
    // interface is left alone: its transport decides what to purge.
    CQTKInterfaceInfo info;
    if (GetInterfaceByHandle(handle, info) == 0 && CarriesAt(info.m_interfaceType))
        PurgeComm(reinterpret_cast<HANDLE>(handle), PURGE_RXCLEAR);
}

// The wait is set by the port's own time-outs, not by the argument. On entry length is the room in
// the buffer, on success the bytes read. A silent phone gives QTK_OK with length 0, so callers
// must test the length as well; on failure length is unchanged.
QTKResultCode CQTKUSBMDMSession::ReadData(QTKHandle handle, int, BYTE* buffer, DWORD& length, DWORD, int)
{
    DWORD got = 0;
    if (!buffer || !PortTransfer(handle, false, buffer, length, got)) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::MDMRead Data - Failed. Error = (%d)",
               static_cast<int>(GetLastError()));
        return QTK_ERR_IO;
    }
    length = got;
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::ReadData - OK");
    return QTK_OK;
}

bool CQTKUSBMDMSession::WriteData(QTKHandle handle, int, const BYTE* buffer, DWORD& length, DWORD)
{
    // The order matters: the probe may leave part of its answer unread, the purge drops it, and
    // only then does the command go out. The test's result is not looked at, so a modem that
    // stayed silent is still written to.
    TestModem(handle);
    PurgeUnreadAnswer(handle);
    DWORD written = 0;
    if (!buffer || !PortTransfer(handle, true, const_cast<BYTE*>(buffer), length, written)) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::WriteData - Failed. Error = (%d)",
               static_cast<int>(GetLastError()));
        qtk::sessions::DumpPacket(GetDeviceId(), buffer, length);
        return false;
    }
    // May be less than was asked for when the port's time-outs cut the write short; that still
    // returns true.
    length = written;
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::WriteData - OK");
    return true;
}

bool CQTKUSBMDMSession::IsModemValid(QTKHandle handle)
{
    if (handle == QTK_INVALID_HANDLE) return false;
    const QTKDeviceId id = GetDeviceId();
    BYTE probe[] = {'A', 'T', '\r'};
    DWORD n = 0;
    // Must not go through WriteData: that calls TestModem, which calls this method again before it
    // has marked the test as done.
    if (!PortTransfer(handle, true, probe, sizeof(probe), n)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsDeviceValid - Failed writing AT. Error = (%d)",
               static_cast<int>(GetLastError()));
        qtk::sessions::DumpPacket(id, probe, sizeof(probe));
        return false;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Sending AT");
    // Reads at most 19 bytes into 20.
    char reply[20] = {};
    if (!PortTransfer(handle, false, reply, sizeof(reply) - 1, n)) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Failed reading AT. Error = (%d)",
               static_cast<int>(GetLastError()));
        return false;
    }
    // The reply may hold zero bytes before "ok": search all bytes read, not only the first text.
    CString text;
    // Zero bytes become spaces. The bytes 0, 'O', 'K' would be an empty text as they stand; here
    // they give " ok", and the search finds it at position 1.
    for (DWORD i = 0; i < n && i < sizeof(reply) - 1; ++i) text += static_cast<char>(reply[i] ? reply[i] : ' ');
    text.MakeLower();
    if (!text.IsEmpty() && text.Find("ok") >= 0) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Succeeded reading");
        return true;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - No data read in AT");
    return false;
}

bool CQTKUSBMDMSession::IsDeviceValid(const CString& description)
{
    QTKHandle handle = FindInterfaceHandle(description);
    if (handle == QTK_INVALID_HANDLE) {
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKUSBMDMSession::IsModemValid - No interface handle found");
        return false;
    }
    return IsModemValid(handle);
}

// Probes an AT port until it answers, once per session. Returns 1 when the test has run, whether
// or not the modem answered, and 0 when it does not apply to this handle.
int CQTKUSBMDMSession::TestModem(QTKHandle handle)
{
    // Held through all probes and waits, so that a second writer waits here and does not send its
    // command into the middle of the test.
    CQTKSingleLock lock(m_modemTestLock);
    if (m_modemTested) return 1;
    CQTKInterfaceInfo info;
    // An unknown handle or a QC interface leaves the flag unset, so the first write to an AT port
    // later still runs the test.
    if (GetInterfaceByHandle(handle, info) != 0 || !CarriesAt(info.m_interfaceType)) return 0;
    int retries = 10, waitMs = 2000;
    ReadModemParams(retries, waitMs);
    bool valid = false;
    for (int i = 0; i < retries && !valid; ++i) {
        // A removed interface's port is closed, and its handle may name another object by now.
        if (i > 0 && GetInterfaceByHandle(handle, info) != 0) break;
        valid = IsModemValid(handle);
        // With the default settings and time-outs a silent modem costs about 2019 ms for the read
        // and 2000 ms here, so ten tries take some 40 s. The first write can block that long.
        if (!valid && !qtk::threads::SleepUnlessStopping(static_cast<DWORD>(waitMs))) break;
    }
    // Set after a failed or interrupted test too, so later writes are not held up by another
    // round.
    m_modemTested = 1;
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|Tested Modem|--result: %d", valid ? 1 : 0);
    return 1;
}

bool CQTKUSBMDMSession::ActiveDiagMode(CString description)
{
    const QTKDeviceId id = GetDeviceId();
    if (description.IsEmpty()) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::ActiveDiagMode : Invalid parameters passed.");
        return false;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::ActiveDiagMode - Activating ....");
    QTKHandle handle = FindInterfaceHandle(description);
    if (handle == QTK_INVALID_HANDLE) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::ActiveDiagMode - Invalid interface handle");
        return false;
    }
    const BYTE command[] = "AT$QCDMG\r\n";  // 10 characters and the zero byte: 11 bytes
    bool ok = false;
    // A failed write, a failed read or an empty answer goes straight to the next of the three
    // attempts, without a pause.
    for (int attempt = 0; attempt < kDiagActivateAttempts && !ok; ++attempt) {
        // Set again for each attempt, because WriteData replaces it with the number of bytes
        // written.
        DWORD length = sizeof(command);
        if (!WriteData(handle, 2, command, length, kDiagWaitMs)) continue;
        char reply[20] = {};
        // length now holds the bytes written, so after a full write the read asks for 11 bytes,
        // below the limit of 19 that keeps the last byte zero.
        DWORD got = length < sizeof(reply) - 1 ? length : sizeof(reply) - 1;
        if (ReadData(handle, 2, reinterpret_cast<BYTE*>(reply), got, kDiagWaitMs, 0) != QTK_OK || got == 0) continue;
        CString text(reply);
        text.MakeUpper();
        // An answer without "ERROR" is enough; "OK" is not looked for. The text ends at the first
        // zero byte.
        ok = text.Find("ERROR") < 0;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "ActiveDiagMode - %s", ok ? "Succeed" : "Failed");
    return ok;
}

bool CQTKUSBMDMSession::IsInDiagMode(const CString& description)
{
    if (description.IsEmpty()) return false;
    QTKHandle handle = FindInterfaceHandle(description);
    if (handle == QTK_INVALID_HANDLE) return false;
    DWORD length = sizeof(kDiagProbe);
    if (!WriteData(handle, 2, kDiagProbe, length, kDiagWaitMs)) return false;
    BYTE reply[200] = {};
    DWORD got = sizeof(reply);
    // The first byte alone decides: 0x0C repeats the first byte of the probe, and 0x13 is accepted
    // as well. The rest of the answer is not checked.
    if (ReadData(handle, 2, reply, got, kDiagWaitMs, 0) == QTK_OK && got != 0 &&
        (reply[0] == 0x0C || reply[0] == 0x13)) {
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "DIAG - In diag mode");
        return true;
    }
    return false;
}

bool CQTKUSBMDMSession::IsInChargingMode(const CString& description)
{
    const QTKDeviceId id = GetDeviceId();
    QTKHandle handle = FindInterfaceHandle(description);
    if (handle == QTK_INVALID_HANDLE) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKUSBMDMSession::IsInChargingMode  findinterfacehandle failed for interface %s\n",
               platform::LogText(description).GetString());
        return false;
    }
    const BYTE command[] = {'A', 'T', '+', 'C', 'P', 'A', 'S', '\r', '\n'};
    DWORD length = sizeof(command);
    if (!WriteData(handle, 2, command, length, kDiagWaitMs)) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsInChargingMode:Failed writing AT+CPAS");
        return false;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsInChargingMode:Sent AT Command AT+CPAS");
    char reply[30] = {};
    // Leaves the last of the 30 bytes zero, which ends the text for strchr below.
    DWORD got = sizeof(reply) - 1;
    if (ReadData(handle, 2, reinterpret_cast<BYTE*>(reply), got, kDiagWaitMs, 0) != QTK_OK || got == 0 ||
        reply[0] == '\0') {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsInChargingMode  Could not read response");
        return false;
    }
    // A '1' anywhere in the answer counts: "+CPAS: 1" gives true, "+CPAS: 0" false.
    return std::strchr(reply, '1') != nullptr;
}
