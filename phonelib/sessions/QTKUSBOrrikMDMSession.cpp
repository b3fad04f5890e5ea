// The Orrik modem session: overlapped ports with a request record and event each, every request
// settled (done, or cancelled and waited for) before its record is used again.
#include "phonelib/sessions/QTKUSBOrrikMDMSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "platform/device/DeviceApi.h"

#include <algorithm>
#include <cstring>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

namespace {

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
// Bounded wait for a cancelled request to end.
constexpr DWORD kCancelWaitMs = 5000;

DWORD WaitSetting(const char* key, const int& fallback)
{
    int ms = fallback;
    CQTKSettings::GetIntWithDefault("MODEM_PARAMS", key, &fallback, ms);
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
    CSingleLock lock(m_interfaceLock);
    for (const CQTKInterfaceInfo& info : m_interfaces) {
        if (info.m_symbolicLink.CompareNoCase(link) == 0) {
            QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKUSBMDMSession::AddInterface - Create interface handle. Error = (%i)",
                   static_cast<int>(GetLastError()));
            return info.m_interfaceType;
        }
    }
    const bool overlapped = description != kObexDescription;
    UniqueDeviceHandle port(Api().CreateFileA(PortPath(link, GetDeviceId()), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr));
    if (!port || !ConfigurePort(port.get(), kFixedTimeouts, kOrrikSetupLines)) return QTK_INTF_UNDEFINED;
    return TakeUpPort(link, description, port.release(), overlapped);
}

QTKInterfaceType CQTKUSBOrrikMDMSession::TakeUpPort(const CString& link, const CString& description, HANDLE port,
                                                    bool overlapped)
{
    UniqueDeviceHandle owner(port);
    if (overlapped) {
        auto request = std::make_unique<PortRequest>();
        request->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!request->event) return QTK_INTF_UNDEFINED;
        CSingleLock lock(m_requestLock);
        m_requests[port] = std::move(request);
    } else {
        m_obexHandle = reinterpret_cast<QTKHandle>(port);
    }
    CQTKInterfaceInfo info(link, description, reinterpret_cast<QTKHandle>(owner.release()), QTK_INTF_COMMUNICATION);
    FillDescriptorBytes(info, link);
    m_interfaces.Add(info);
    return QTK_INTF_COMMUNICATION;
}

CQTKUSBOrrikMDMSession::PortRequest* CQTKUSBOrrikMDMSession::RequestOf(HANDLE port)
{
    CSingleLock lock(m_requestLock);
    auto it = m_requests.find(port);
    return it == m_requests.end() ? nullptr : it->second.get();
}

bool CQTKUSBOrrikMDMSession::Settle(HANDLE port, PortRequest& request, DWORD& count)
{
    Api().CancelIo(port);
    count = 0;
    if (WaitForSingleObject(request.event.get(), kCancelWaitMs) != WAIT_OBJECT_0) {
        // The system may still write into the record: it is kept, never freed or used again.
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBOrrikMDMSession - a cancelled request did not end; the port is given up");
        CSingleLock lock(m_requestLock);
        auto it = m_requests.find(port);
        if (it != m_requests.end()) (void)it->second.release();
        m_requests.erase(port);
        return false;
    }
    Api().GetOverlappedResult(port, &request.ov, &count, TRUE);
    return true;
}

QTKResultCode CQTKUSBOrrikMDMSession::Transfer(HANDLE port, PortRequest& request, bool write, DWORD& count,
                                               DWORD waitMs)
{
    const QTKDeviceId id = GetDeviceId();
    const char* op = write ? "WriteData" : "ReadData";
    count = 0;
    std::memset(&request.ov, 0, sizeof(request.ov));
    request.ov.hEvent = request.event.get();
    ResetEvent(request.event.get());
    const DWORD size = static_cast<DWORD>(request.bytes.size());
    const BOOL done = write ? Api().WriteFile(port, request.bytes.data(), size, nullptr, &request.ov)
                            : Api().ReadFile(port, request.bytes.data(), size, nullptr, &request.ov);
    if (done) {
        Api().GetOverlappedResult(port, &request.ov, &count, FALSE);
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - OK", op);
        return QTK_OK;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!", op);
        return QTK_ERR_IO;
    }
    const DWORD waited = WaitForSingleObject(request.event.get(), waitMs);
    if (waited == WAIT_OBJECT_0) {
        // A read that ends on the port's own time-out is done: it brought what came (Wine reports it
        // as ERROR_TIMEOUT).
        if (Api().GetOverlappedResult(port, &request.ov, &count, FALSE) || GetLastError() == ERROR_TIMEOUT) return QTK_OK;
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!", op);
        return QTK_ERR_IO;
    }
    // Not done in time (or the wait failed): the request ends before its record may be used again.
    const bool settled = Settle(port, request, count);
    QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!", op);
    return settled && waited == WAIT_TIMEOUT ? QTK_ERR_TIMEOUT : QTK_ERR_IO;
}

bool CQTKUSBOrrikMDMSession::ObexTransfer(HANDLE port, bool write, BYTE* buffer, DWORD& length)
{
    DWORD done = 0;
    if (!(write ? Api().WriteFile(port, buffer, length, &done, nullptr) : Api().ReadFile(port, buffer, length, &done, nullptr))) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBOrrikMDMSession::%s - Error!",
               write ? "WriteData" : "ReadData");
        return false;
    }
    length = done;
    return true;
}

QTKResultCode CQTKUSBOrrikMDMSession::ReadData(QTKHandle handle, int, BYTE* buffer, DWORD& length, DWORD, int)
{
    // The phone has nothing to send until something was written.
    if (m_readGate.exchange(1) != 0) {
        length = 0;
        return QTK_OK;
    }
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    if (!buffer) return QTK_ERR_IO;
    if (handle == m_obexHandle.load()) return ObexTransfer(port, false, buffer, length) ? QTK_OK : QTK_ERR_IO;
    PortRequest* request = RequestOf(port);
    if (!request) return QTK_ERR_IO;
    request->bytes.assign(length, 0);
    DWORD count = 0;
    const QTKResultCode result = Transfer(port, *request, false, count, WaitSetting("ORRIK_READ_WAIT", kReadWaitMs));
    length = std::min<DWORD>(count, length);
    std::memcpy(buffer, request->bytes.data(), length);
    return result;
}

bool CQTKUSBOrrikMDMSession::WriteData(QTKHandle handle, int, const BYTE* buffer, DWORD& length, DWORD)
{
    m_readGate = 0;
    TestModem(handle);
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    if (!buffer) return false;
    if (handle == m_obexHandle.load()) return ObexTransfer(port, true, const_cast<BYTE*>(buffer), length);
    PortRequest* request = RequestOf(port);
    if (!request) return false;
    request->bytes.assign(buffer, buffer + length);
    DWORD count = 0;
    const QTKResultCode result = Transfer(port, *request, true, count, WaitSetting("ORRIK_WRITE_WAIT", kWriteWaitMs));
    length = count;
    return result == QTK_OK;
}

bool CQTKUSBOrrikMDMSession::IsModemValid(QTKHandle handle)
{
    HANDLE port = reinterpret_cast<HANDLE>(handle);
    PortRequest* request = handle == m_obexHandle.load() ? nullptr : RequestOf(port);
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
    request->bytes.assign(19, 0);
    if (Transfer(port, *request, false, count, WaitSetting("ORRIK_READ_WAIT", kReadWaitMs)) != QTK_OK) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Failed reading AT. Error = (%d)",
               static_cast<int>(GetLastError()));
        return false;
    }
    CString text;
    for (DWORD i = 0; i < count && i < request->bytes.size(); ++i) text += static_cast<char>(request->bytes[i] ? request->bytes[i] : ' ');
    if (text.MakeLower().Find("ok") >= 0) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - Succeeded reading");
        return true;
    }
    QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBMDMSession::IsModemValid - No data read in AT");
    return false;
}
