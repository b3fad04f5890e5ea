// The transport base classes, the USB vendor-request transport and the Tavx transport.
#include "tcutil/Transport.h"

#include "phonelib/api/QTKApi.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {
constexpr DWORD kSendTimeoutMs = 1000;

C_TCIStatus PollFailure()
{
    return C_TCIStatus(TCI_POLL_REQUEST_FAILURE, "Poll Request Failure");
}

C_TCIStatus FetchFailure()
{
    return C_TCIStatus(TCI_QUEUED_REQUEST_FAILURE, "Queued Data Request Failure");
}

C_TCIStatus Succeeded(int libraryResult)
{
    C_TCIStatus s;
    s.SetLibraryResult(libraryResult);
    return s;
}
}  // namespace

// The base answers 1 without touching the buffer; a derived class that really reads has to
// override it.
int CTransport::ReadBlock(BYTE*, int)
{
    return 1;
}
int CTransport::WriteBlock(const BYTE*, int, int)
{
    return 1;
}
int CTransport::Reserved1(int)
{
    return 1;
}
int CTransport::Reserved2(int)
{
    return 1;
}
int CTransport::Reserved3()
{
    return 1;
}

// The base has no replies on either channel: lengths are 0 and data pointers null until a derived
// class overrides the pair.
int CQTKTransport::GetControlResponseLength(int)
{
    return 0;
}
const BYTE* CQTKTransport::GetControlResponseData(int)
{
    return nullptr;
}
int CQTKTransport::GetDataResponseLength(int)
{
    return 0;
}
const BYTE* CQTKTransport::GetDataResponseData(int)
{
    return nullptr;
}

// Reports a default status without writing to *count, so a caller polling through the base sees
// whatever it had put there.
C_TCIStatus CQTKTransport::PollRequest(QTKDeviceId, QTKHandle, int, int*, int, DWORD)
{
    return C_TCIStatus();
}

C_TCIStatus CQTKTransport::QueuedDataRequest(QTKDeviceId, QTKHandle, int, int, DWORD)
{
    return C_TCIStatus();
}

C_TCIStatus CQTKTransport::SendPacket(QTKDeviceId, QTKHandle, int, const BYTE*, DWORD*, int)
{
    return C_TCIStatus();
}

// Puts the 8-byte setup in front of the packet, with tcmdIndex in the index field and the packet
// size in the length field: a 12-byte packet becomes one write of 20 bytes.
C_TCIStatus CQTKTransport::SendVendorPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet,
                                            DWORD length, int tcmdIndex)
{
    C_TCIStatus status;
    std::vector<BYTE> request;
    // An allocation failure is turned into a library result here, so callers have just the status
    // to check and no exception to expect.
    try {
        request.resize(length + tcutil::kSetupSize);
    } catch (const std::bad_alloc&) {
        status.SetLibraryResult(tcutil::kResultNoRequestBuffer);
        return status;
    }
    tcutil::BuildSetup(request.data(), tcutil::kRequestTypeOut, tcutil::kRequestSend, 0,
                       static_cast<std::uint16_t>(tcmdIndex), static_cast<std::uint16_t>(length));
    std::copy(packet, packet + length, request.begin() + tcutil::kSetupSize);
    DWORD n = static_cast<DWORD>(request.size());
    // The request is a local buffer, so the lock need cover just the write.
    CSingleLock lock(m_lock);
    if (QTKResultCode r = QTKWriteData(deviceId, handle, channel, request.data(), &n, kSendTimeoutMs); r != QTK_OK)
        status.SetLibraryResult(r);
    return status;
}

C_TCIStatus CQTKUSBTransport::SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet,
                                         DWORD* length, int tcmdIndex)
{
    return SendVendorPacket(deviceId, handle, channel, packet, *length, tcmdIndex);
}

// The count and total parsed here stay in m_poll, and QueuedDataRequest sizes its fetch from them,
// so a poll must come before each fetch. After a failed poll *count still shows the last parsed
// value; check the status before using it.
C_TCIStatus CQTKUSBTransport::PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count,
                                          int tcmdIndex, DWORD timeoutMs)
{
    CSingleLock lock(m_lock);
    const bool ok = m_poll.Request(deviceId, handle, channel, timeoutMs, tcmdIndex);
    *count = m_poll.GetCount();
    return ok ? C_TCIStatus() : PollFailure();
}

C_TCIStatus CQTKUSBTransport::QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                                DWORD timeoutMs)
{
    // Tells the response packet how many bytes to ask for, from the last successful poll.
    m_response.Prepare(m_poll.GetCount(), m_poll.GetTotal());
    CSingleLock lock(m_lock);
    return m_response.Request(deviceId, handle, channel, timeoutMs, tcmdIndex) ? C_TCIStatus() : FetchFailure();
}

C_TCIStatus CQTKTAVXTransport::SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* packet,
                                          DWORD* length, int tcmdIndex)
{
    // On the control channel outside socket mode the packet needs the vendor setup; otherwise it
    // is written unchanged and the write updates the caller's length directly.
    if (!Direct(channel)) return SendVendorPacket(deviceId, handle, channel, packet, *length, tcmdIndex);
    C_TCIStatus status;
    CSingleLock lock(m_lock);
    if (QTKResultCode r = QTKWriteData(deviceId, handle, channel, packet, length, kSendTimeoutMs); r != QTK_OK)
        status.SetLibraryResult(r);
    return status;
}

// Has two paths. The vendor path asks how many replies are queued and leaves them for
// QueuedDataRequest; the direct path reads the reply at once into m_direct, where the data getters
// find it.
C_TCIStatus CQTKTAVXTransport::PollRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int* count,
                                           int tcmdIndex, DWORD timeoutMs)
{
    CSingleLock lock(m_lock);
    if (!Direct(channel)) {
        const bool ok = m_poll.Request(deviceId, handle, channel, timeoutMs, tcmdIndex);
        *count = m_poll.GetCount();
        return ok ? C_TCIStatus() : PollFailure();
    }
    // The reply itself is read here.
    DWORD length = kDirectSize;
    // Cleared before the read so that a failed poll does not leave the previous reply's length
    // visible.
    m_directLength = 0;
    const QTKResultCode r = QTKReadData(deviceId, handle, channel, m_direct, &length, timeoutMs);
    if (r != QTK_OK) {
        C_TCIStatus failed = PollFailure();
        // Of the read errors, just the time-out is passed on as a library result, which lets the
        // caller tell a silent phone from other failures. *count is not written on this path.
        if (r == QTK_ERR_TIMEOUT) failed.SetLibraryResult(r);
        return failed;
    }
    // The getters hand out this length together with m_direct, so it must not exceed the buffer.
    m_directLength = static_cast<int>(std::min<DWORD>(length, kDirectSize));
    *count = 1;
    return Succeeded(QTK_OK);
}

C_TCIStatus CQTKTAVXTransport::QueuedDataRequest(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex,
                                                 DWORD timeoutMs)
{
    // The direct poll has already read the reply; a success here lets callers use the same
    // poll-then-fetch sequence for both paths.
    if (Direct(channel)) return Succeeded(QTK_OK);
    m_response.Prepare(m_poll.GetCount(), m_poll.GetTotal());
    CSingleLock lock(m_lock);
    return m_response.Request(deviceId, handle, channel, timeoutMs, tcmdIndex, true) ? C_TCIStatus() : FetchFailure();
}

int CQTKTAVXTransport::GetControlResponseLength(int n)
{
    // In socket mode control-channel replies are read directly too, so they lie in m_direct and
    // not in the response block.
    if (m_mode == kSocketMode) return GetDataResponseLength(n);
    return m_response.GetResponseLength(n);
}

const BYTE* CQTKTAVXTransport::GetControlResponseData(int n)
{
    if (m_mode == kSocketMode) return GetDataResponseData(n);
    return m_response.GetResponseData(n);
}

int CQTKTAVXTransport::GetDataResponseLength(int n)
{
    // A direct read yields one reply, so any number other than 1 has length 0.
    return n == 1 ? m_directLength : 0;
}

const BYTE* CQTKTAVXTransport::GetDataResponseData(int n)
{
    // Points into the transport's own buffer, which the next direct poll overwrites. It is
    // non-null for n = 1 even when nothing has been read, so check the length first.
    return n == 1 ? m_direct : nullptr;
}
