// The Orrik modem session: modem ports with a request record and event each, every request settled
// (done, or cancelled and waited for) before its record is used again.
#include "phonelib/sessions/QTKUSBOrrikMDMSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"

#include <algorithm>
#include <cstring>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;
using qtk::sessions::OverlappedRequest;

namespace {

// The fields are 100 ms between bytes, then 1 ms per byte plus 2000 for a read, and 2 ms per byte
// plus 8000 for a write. The 19-byte read in IsModemValid therefore times out in the driver after
// 2000 + 19 = 2019 ms, ahead of the default 10000 ms wait.
const COMMTIMEOUTS kFixedTimeouts = {100, 1, 2000, 2, 8000};
const CQTKUSBMDMSession::PortSetupLines kOrrikSetupLines = {
    "CQTKUSBMDMSession::AddMDMInterface - ERROR purging COMM port",
    "CQTKUSBMDMSession::AddMDMInterface - ERROR setting COMM timeouts. Error = (%d)",
    "CQTKUSBMDMSession::AddMDMInterface - ERROR clearing COMM port. Error = (%d)",
    "CQTKUSBMDMSession::AddMDMInterface - Getting DCB failed. Error = (%d)",
    "CQTKUSBMDMSession::AddMDMInterface - Setting DCB failed. Error = (%d)",
};
constexpr int kReadWaitMs = 10000;
constexpr int kWriteWaitMs = 8000;

DWORD WaitSetting(const char* key, const int& fallback)
{
    int ms = fallback;
    CQTKSettings::GetIntWithDefault("MODEM_PARAMS", key, &fallback, ms);
    // A negative setting becomes 0. Cast as it is, -1 would turn into 0xFFFFFFFF, which Win32
    // waits take as INFINITE.
    return static_cast<DWORD>(std::max(ms, 0));
}

}  // namespace

CQTKUSBOrrikMDMSession::~CQTKUSBOrrikMDMSession()
{
    // The ports close before their request records and events go.
    CloseAllInterfaces();
}

QTKInterfaceType CQTKUSBOrrikMDMSession::AddInterface(const CString& link, const CString& description)
{
    return AddMDMInterface(link, description);
}

QTKInterfaceType CQTKUSBOrrikMDMSession::AddMDMInterface(const CString& link, const CString& description)
{
    // Held from the search to the end of TakeUpPort, so two arrivals of the same link cannot both
    // miss it and open the port twice.
    CQTKSingleLock lock(m_interfaceLock);
    for (const CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_symbolicLink.CompareNoCase(link) == 0) {
            QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKUSBMDMSession::AddInterface - Create interface handle. Error = (%i)",
                   static_cast<int>(GetLastError()));
            return info.m_interfaceType;
        }
    }
    // Every port is opened overlapped, the OBEX port too: the modem session's blocking transfers
    // that serve it end on a removal or the thread's stop. Only the modem ports use a record.
    UniqueDeviceHandle port(Api().CreateFileA(PortPath(link, GetDeviceId()), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED, nullptr));
    // When the setup fails, the port handle closes on return and nothing has been recorded.
    if (!port || !ConfigurePort(port.get(), kFixedTimeouts, kOrrikSetupLines)) return QTK_INTF_UNDEFINED;
    // The handle's ownership passes to TakeUpPort. The description alone decides whether the port
    // gets a request record: an exact match with kObexDescription gets none.
    return TakeUpPort(link, description, port.release(), description != kObexDescription);
}

QTKInterfaceType CQTKUSBOrrikMDMSession::TakeUpPort(const CString& link, const CString& description, HANDLE port,
                                                    bool ownRequest)
{
    // Owns the handle until the interface record takes it over, so an early return closes the
    // port.
    UniqueDeviceHandle owner(port);
    if (ownRequest) {
        auto record = std::make_shared<PortRequest>();
        record->request = OverlappedRequest::Create();
        // Tested before the map or the interface list changes, so a failure leaves no trace of the
        // port in either.
        if (!record->request) return QTK_INTF_UNDEFINED;
        // The request lock is taken inside the interface lock. Keep that order; RequestOf and
        // GiveUp take the request lock alone.
        CQTKSingleLock lock(m_requestLock);
        // Windows may give a new port the value of a closed handle, so this can replace an older
        // record. A transfer still holding the old one keeps it alive through its own shared_ptr.
        m_requests[port] = std::move(record);
    } else {
        // Atomic, so ReadData, WriteData and IsModemValid can compare against it without a lock.
        m_obexHandle = reinterpret_cast<QTKHandle>(port);
    }
    CQTKInterfaceInfo info(link, description, reinterpret_cast<QTKHandle>(owner.release()), QTK_INTF_COMMUNICATION);
    FillDescriptorBytes(info, link);
    m_interfaces.Add(info);
    return QTK_INTF_COMMUNICATION;
}

std::shared_ptr<CQTKUSBOrrikMDMSession::PortRequest> CQTKUSBOrrikMDMSession::RequestOf(HANDLE port)
{
    // The lock covers only the lookup. The transfer itself runs without it, so a wait of several
    // seconds on one port does not hold up the others.
    CQTKSingleLock lock(m_requestLock);
    auto it = m_requests.find(port);
    return it == m_requests.end() ? nullptr : it->second;
}

void CQTKUSBOrrikMDMSession::GiveUp(HANDLE port)
{
    QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
           "CQTKUSBOrrikMDMSession - a cancelled request did not end; the port is given up");
    CQTKSingleLock lock(m_requestLock);
    auto it = m_requests.find(port);
    if (it == m_requests.end()) return;
    // The system may still write into the record: one owner of it is left behind on purpose.
    (void)new std::shared_ptr<PortRequest>(std::move(it->second));
    // From here RequestOf answers null for this port: ReadData returns QTK_ERR_IO and WriteData
    // false, until a port with this handle value is taken up again.
    m_requests.erase(it);
}

QTKResultCode CQTKUSBOrrikMDMSession::Transfer(HANDLE port, PortRequest& record, bool write, DWORD& count, DWORD waitMs)
{
    const char* op = write ? "WriteData" : "ReadData";
    // The system is given the record's own buffer, not the caller's, because a request whose
    // cancel did not end may still touch the memory after this method has returned. The size of
    // bytes is the transfer length, so callers size it first.
    const PortOutcome outcome = TransferOn(port, *record.request, write, record.bytes.data(),
                                           static_cast<DWORD>(record.bytes.size()), waitMs, count);
    if (outcome == PortOutcome::DoneAtOnce)
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - OK", op);
    if (outcome == PortOutcome::Done || outcome == PortOutcome::DoneAtOnce) return QTK_OK;
    QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!", op);
    if (outcome == PortOutcome::Lost) GiveUp(port);
    // A lost request is reported as QTK_ERR_IO like other failures; only a wait that ran out gives
    // QTK_ERR_TIMEOUT.
    return outcome == PortOutcome::TimedOut ? QTK_ERR_TIMEOUT : QTK_ERR_IO;
}

bool CQTKUSBOrrikMDMSession::ObexTransfer(QTKHandle handle, bool write, BYTE* buffer, DWORD& length)
{
    DWORD done = 0;
    if (!PortTransfer(handle, write, buffer, length, done)) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!",
               write ? "WriteData" : "ReadData");
        return false;
    }
    length = done;
    return true;
}

QTKResultCode CQTKUSBOrrikMDMSession::ReadData(QTKHandle handle, int, BYTE* buffer, DWORD& length, DWORD, int extra)
{
    // The phone has nothing to send until something was written, except the rest of a reply.
    if (m_readGate.exchange(1) != 0 && extra != kReadRestOfReply) {
        // The gate starts at 1, so a read before the first write ends here. A write sets it to 0,
        // the next read passes and puts it back to 1, and the one after that ends here again
        // unless it asks for the rest of a reply. There is one gate for the session, not one per
        // port.
        length = 0;
        return QTK_OK;
    }
    if (!buffer) return QTK_ERR_IO;
    // Must come before RequestOf, since the OBEX port has no record and would be turned down
    // there.
    if (handle == m_obexHandle.load()) return ObexTransfer(handle, false, buffer, length) ? QTK_OK : QTK_ERR_IO;
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    std::shared_ptr<PortRequest> record = RequestOf(port);
    if (!record) return QTK_ERR_IO;
    record->bytes.assign(length, 0);
    DWORD count = 0;
    const QTKResultCode result = Transfer(port, *record, false, count, WaitSetting("ORRIK_READ_WAIT", kReadWaitMs));
    // The copy is made for a failed result too, so a timed-out read still delivers its bytes: with
    // length 64 and 10 bytes received, 10 are copied and QTK_ERR_TIMEOUT is returned. The minimum
    // keeps the copy within the caller's buffer.
    length = std::min<DWORD>(count, length);
    std::memcpy(buffer, record->bytes.data(), length);
    return result;
}

bool CQTKUSBOrrikMDMSession::WriteData(QTKHandle handle, int, const BYTE* buffer, DWORD& length, DWORD)
{
    // Opened before the write is tried, so a reader on another thread is not refused the reply,
    // and a failed write also lets one read through.
    m_readGate = 0;
    TestModem(handle);
    if (!buffer) return false;
    if (handle == m_obexHandle.load()) return ObexTransfer(handle, true, const_cast<BYTE*>(buffer), length);
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    std::shared_ptr<PortRequest> record = RequestOf(port);
    if (!record) return false;
    PurgeUnreadAnswer(handle);
    record->bytes.assign(buffer, buffer + length);
    DWORD count = 0;
    const QTKResultCode result = Transfer(port, *record, true, count, WaitSetting("ORRIK_WRITE_WAIT", kWriteWaitMs));
    length = count;
    return result == QTK_OK;
}

bool CQTKUSBOrrikMDMSession::IsModemValid(QTKHandle handle)
{
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    std::shared_ptr<PortRequest> request = handle == m_obexHandle.load() ? nullptr : RequestOf(port);
    // The OBEX port and ports without a record are probed by the base class.
    if (!request) return CQTKUSBMDMSession::IsModemValid(handle);
    const QTKDeviceId id = GetDeviceId();
    request->bytes = {'A', 'T', '\r'};
    DWORD count = 0;
    if (Transfer(port, *request, true, count, WaitSetting("ORRIK_WRITE_WAIT", kWriteWaitMs)) != QTK_OK) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsDeviceValid - Failed writing AT. Error = (%d)",
               static_cast<int>(GetLastError()));
        return false;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Sending AT");
    // The record can be reused because the write above has finished. The probe calls Transfer
    // directly, so it neither needs nor changes m_readGate.
    request->bytes.assign(19, 0);
    if (Transfer(port, *request, false, count, WaitSetting("ORRIK_READ_WAIT", kReadWaitMs)) != QTK_OK) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Failed reading AT. Error = (%d)",
               static_cast<int>(GetLastError()));
        return false;
    }
    CString text;
    // Zero bytes become spaces so that they cannot end the text before the search does. A reply of
    // "AT\r\r\nOK\r\n" is lowered and "ok" found at index 5, so the modem counts as valid; "ERROR"
    // does not match.
    for (DWORD i = 0; i < count && i < request->bytes.size(); ++i)
        text += static_cast<char>(request->bytes[i] ? request->bytes[i] : ' ');
    if (text.MakeLower().Find("ok") >= 0) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Succeeded reading");
        return true;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - No data read in AT");
    return false;
}
