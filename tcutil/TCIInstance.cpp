// One phone's test-command instance: protocol choice, transport, command timeout, send and poll.
#include "tcutil/TCIInstance.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKSession.h"
#include "tcutil/ETMProtocol.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr const char* kTestCommandInterface = "Corvalin Test Command";
constexpr DWORD kPollPauseMs = 10;
constexpr DWORD kRawReadTimeoutMs = 8000;
constexpr std::uint64_t kLongestWaitMs = 0xFFFFFFFE;  // one short of INFINITE
constexpr int kSocketConnection = 4;

C_TCIStatus InvalidPhone()
{
    return C_TCIStatus(TCI_INVALID_PHONE, "Phone protocol is invalid");
}

C_TCIStatus NotInitialized()
{
    return C_TCIStatus(TCI_NOT_INITIALIZED, "Interface not initialized");
}

int ChannelOf(QTKDeviceId deviceId)
{
    std::uint32_t endpoints = 0;
    // A failed query counts as no endpoints, which selects the control channel.
    if (QTKGetNumberofEndpoints(deviceId, kTestCommandInterface, &endpoints) != QTK_OK) endpoints = 0;
    return endpoints < 1 ? tcutil::kControlChannel : tcutil::kDataChannel;
}

// Protocol by the TCI protocol number, when neither the settings nor the descriptor decide.
int ProtocolOfNumber(int tciProtocol, int endpoints)
{
    // Number 8 is the one case that depends on the endpoints: with at least one it is Tavx, with
    // none R9V. Numbers not listed, such as 7, give -1, which SetProtocol turns into the
    // invalid-phone status.
    switch (tciProtocol) {
        case 0:
        case 5:
            return TCI_PACKET_R9V;
        case 1:
        case 2:
        case 3:
            return TCI_PACKET_SCI;
        case 4:
        case 9:
            return TCI_PACKET_TAVX;
        case 6:
            return TCI_PACKET_ETM;
        case 8:
            return endpoints > 0 ? TCI_PACKET_TAVX : TCI_PACKET_R9V;
        default:
            return -1;
    }
}
}  // namespace

C_TCIInstance::C_TCIInstance()
{
    m_history.Add("Start Command History \r\n\r\n\r\n");
}

C_TCIInstance::~C_TCIInstance()
{
    // Waits for a running command to finish. The transport goes before the table because a serial
    // transport may hold the codec pointer it got from the table.
    CSingleLock lock(m_use);
    m_transport.reset();
    m_table.reset();
}

// Builds the instance in dependency order: protocol and technology first, since the table's Init
// takes both, then the transport, which may need the table's codec. A failing step returns its
// status at once and leaves the instance unusable until a later Init succeeds.
C_TCIStatus C_TCIInstance::Init(CQTKSession* session, const CString& name, int external)
{
    if (!session) return C_TCIStatus(TCI_NOT_INITIALIZED, "Invalid session pointer");
    CSingleLock lock(m_use);
    m_owner = session;
    // Whatever an earlier Init left goes first: a failed one may have built part of it.
    m_transport.reset();
    m_table.reset();
    // Cleared before the rebuild and set again as the last step, so after a failed Init the send
    // methods return the not-initialized status instead of using a missing transport.
    m_initialized = 0;
    return TCIGuarded([&] {
        m_table = std::make_unique<C_TC_UTIL>();
        C_TCIStatus s = SetProtocol(session);
        if (!s.Succeeded()) return s;
        const int tciProtocol = session->GetTCIProtocol();
        s = SetTechnology(tciProtocol);
        if (!s.Succeeded()) return s;
        m_tableName = name;
        s = m_table->Init(name, tciProtocol, m_protocol, m_technology, "", "", external);
        if (!s.Succeeded()) return s;
        s = CreateTransport(m_protocol, session->GetConnectionKind());
        if (!s.Succeeded()) return s;
        m_initialized = 1;
        return s;
    });
}

// Decides the packet family from three sources in falling priority: the TCMD_FORMAT setting, the
// interface descriptor's protocol byte, and the session's TCI protocol number. The interface must
// exist in any case, even when the setting alone would decide.
C_TCIStatus C_TCIInstance::SetProtocol(CQTKSession* session)
{
    if (!session) return C_TCIStatus(TCI_NOT_INITIALIZED, "Invalid session pointer");
    const QTKHandle handle = session->FindInterfaceHandle(kTestCommandInterface);
    if (handle == QTK_INVALID_HANDLE) return C_TCIStatus(TCI_INVALID_PHONE, "TCI not found");
    const int none = -1;
    int format = none;
    // The default of -1 stands for no setting. It and other values besides 0 and 1 pass on to the
    // descriptor.
    CQTKSettings::GetIntWithDefault("TCMD_FORMAT", session->GetPID(), &none, format);
    if (format == 0 || format == 1) {
        m_protocol = format == 0 ? TCI_PACKET_R9V : TCI_PACKET_TAVX;
        return C_TCIStatus();
    }
    BYTE descriptor[9] = {};
    const bool haveDescriptor = session->GetInterfaceDescriptor(handle, descriptor);
    if (haveDescriptor) {
        // In a USB interface descriptor byte 7 is bInterfaceProtocol, and byte 4, used below, is
        // bNumEndpoints. Values other than 0, 1 and 0xFF leave the choice to the TCI protocol
        // number.
        const BYTE interfaceProtocol = descriptor[7];
        if (interfaceProtocol == 0 || interfaceProtocol == 0xFF) {
            m_protocol = TCI_PACKET_R9V;
            return C_TCIStatus();
        }
        if (interfaceProtocol == 1) {
            m_protocol = TCI_PACKET_TAVX;
            return C_TCIStatus();
        }
    }
    // Without a descriptor the interface record's endpoint count stands in for its bNumEndpoints.
    int endpoints = descriptor[4];
    if (!haveDescriptor) endpoints = ChannelOf(session->GetDeviceId()) == tcutil::kDataChannel ? 1 : 0;
    const int protocol = ProtocolOfNumber(session->GetTCIProtocol(), endpoints);
    if (protocol < 0) return InvalidPhone();
    m_protocol = protocol;
    return C_TCIStatus();
}

C_TCIStatus C_TCIInstance::SetTechnology(int tciProtocol)
{
    // The technology is chosen apart from the packet family. Number 1, for example, uses SCI
    // packets with technology R9V_IN_SCI, and number 6 uses ETM packets with technology 2, which
    // the serial transport polls as ETM. A number added here needs a matching entry in
    // ProtocolOfNumber.
    switch (tciProtocol) {
        case 2:
            m_technology = TCI_TECH_CDMA_SCI;
            break;
        case 3:
            m_technology = TCI_TECH_SCI;
            break;
        case 6:
            m_technology = TCI_TECH_R9V;
            break;
        case 0:
        case 1:
        case 4:
        case 5:
        case 8:
        case 9:
            m_technology = TCI_TECH_R9V_IN_SCI;
            break;
        default:
            return InvalidPhone();
    }
    return C_TCIStatus();
}

C_TCIStatus C_TCIInstance::CreateTransport(int protocol, int connectionKind)
{
    // A socket connection is tested first and gets the Tavx transport whatever the packet family
    // is.
    if (connectionKind == kSocketConnection) {
        m_transport = std::make_unique<CQTKTAVXTransport>(CQTKTAVXTransport::kSocketMode);
        return C_TCIStatus();
    }
    switch (protocol) {
        case TCI_PACKET_SCI:
        case TCI_PACKET_ETM:
            // The cast gives null when the table's codec is not an ETM one, and the serial
            // transport tests for that before searching a frame. The pointer is borrowed, so this
            // transport must not outlive the table.
            m_transport =
                std::make_unique<CQTKSerialTransport>(m_technology, dynamic_cast<C_ETM_Protocol*>(m_table->GetCodec()));
            return C_TCIStatus();
        case TCI_PACKET_R9V:
            m_transport = std::make_unique<CQTKUSBTransport>();
            return C_TCIStatus();
        case TCI_PACKET_TAVX:
            m_transport = std::make_unique<CQTKTAVXTransport>(connectionKind);
            return C_TCIStatus();
        default:
            return InvalidPhone();
    }
}

std::uint64_t C_TCIInstance::GetCommandTimeout(std::uint32_t timeoutSeconds) const
{
    // Computed in 64 bits: 5,000,000 seconds are 5,000,000,000 ms, more than a DWORD holds.
    // SetTimeout then caps the value.
    if (timeoutSeconds != TCI_TABLE_TIMEOUT) return std::uint64_t{timeoutSeconds} * 1000;
    // A missing table or a column of zero or less gives the default of 8000 ms.
    const int column = m_table ? m_table->GetTimeout() : 0;
    return column <= 0 ? kDefaultTimeoutMs : std::uint64_t(column) * 1000;
}

void C_TCIInstance::SetTimeout(std::uint64_t timeoutMs)
{
    // Zero keeps the timeout already in force. The cap stays below INFINITE, so a huge argument
    // cannot turn into an endless wait.
    if (timeoutMs != 0) m_timeout = static_cast<DWORD>(std::min(timeoutMs, kLongestWaitMs));
}

C_TCIStatus C_TCIInstance::SendPacket(QTKDeviceId deviceId, QTKHandle handle, int channel, BYTE* packet, int length,
                                      int tcmdIndex)
{
    // Passed by address, so the transport can replace it with the count it sent. It is compared
    // with length below.
    DWORD count = static_cast<DWORD>(length);
    C_TCIStatus s = m_transport->SendPacket(deviceId, handle, channel, packet, &count, tcmdIndex);
    // Clears all kPacketSize bytes, not just the length sent, so packet must point to a buffer of
    // at least that size. It happens before the status is looked at, so the command bytes go after
    // a failed send too.
    std::memset(packet, 0, kPacketSize);
    if (!s.Succeeded()) return s;
    // A write that failed or sent another count stops the command here, with the library result.
    const bool failed = s.HasLibraryResult() && s.GetLibraryResult() != QTK_OK;
    // The count is compared when the transport stored no library result. If it stored one, that
    // result alone decides.
    if (failed || (!s.HasLibraryResult() && count != static_cast<DWORD>(length))) {
        // Read before Set and put back afterwards, so the caller sees the library's reason
        // together with the new code.
        const int result = s.GetLibraryResult();
        s.Set(TCI_PACKET_MISMATCH, "Packet byte mismatch failure", "1");
        if (failed) s.SetLibraryResult(result);
    }
    return s;
}

C_TCIStatus C_TCIInstance::Poll(QTKDeviceId deviceId, QTKHandle handle, int channel, int tcmdIndex, DWORD readTimeoutMs,
                                std::uint64_t limitMs, bool sleepBetween, bool anyCount, int& polled)
{
    C_TCIStatus s;
    const ULONGLONG start = GetTickCount64();
    auto queued = [&] { return anyCount ? polled != 0 : polled == 1 || polled == 2; };
    // The limit is checked between polls and does not cut one short. With a limit of 32000 ms and
    // a read timeout of 8000 ms, a poll begun at 31900 ms may last until about 39900 ms. A limit
    // of 0 makes no poll at all.
    while (s.Succeeded() && !queued() && GetTickCount64() - start < limitMs) {
        s = C_TCIStatus();
        if (sleepBetween) Sleep(kPollPauseMs);
        s = m_transport->PollRequest(deviceId, handle, channel, &polled, tcmdIndex, readTimeoutMs);
    }
    return s;
}

int C_TCIInstance::ReplyLength(int channel)
{
    return channel == tcutil::kDataChannel ? m_transport->GetDataResponseLength(1)
                                           : m_transport->GetControlResponseLength(1);
}

const BYTE* C_TCIInstance::ReplyData(int channel)
{
    return channel == tcutil::kDataChannel ? m_transport->GetDataResponseData(1)
                                           : m_transport->GetControlResponseData(1);
}

// The whole exchange runs under m_use, so commands on one instance follow one another and a
// concurrent Init or destruction waits. The table encodes the name and data, the transport sends
// the packet and collects the reply, and the table decodes it into reply.
C_TCIStatus C_TCIInstance::SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* name, const BYTE* data,
                                       int length, C_TCIStringArray& reply, int tcmdIndex, std::uint32_t timeoutSeconds)
{
    CSingleLock lock(m_use);
    if (!m_initialized) return NotInitialized();
    return TCIGuarded([&] {
        std::vector<BYTE> packet(kPacketSize, 0);
        int packetLength = kPacketSize;
        C_TCIStatus s = m_table->Encode(name ? name : "", data, length, packet.data(), kPacketSize, &packetLength);
        // Done before the encode status is checked, so GetTimeout reflects this call even when
        // encoding failed. An argument of 0 seconds leaves the earlier value.
        SetTimeout(GetCommandTimeout(timeoutSeconds));
        if (!s.Succeeded()) return s;
        const int channel = ChannelOf(deviceId);
        s = SendPacket(deviceId, handle, channel, packet.data(), packetLength, tcmdIndex);
        if (!s.Succeeded()) return s;
        int polled = 0;
        // One read may wait m_timeout and the polling as a whole four times that: 32000 ms for the
        // default 8000. The product is formed in 64 bits because a large timeout would overflow a
        // DWORD. The pause between polls applies to the data channel alone.
        s = Poll(deviceId, handle, channel, tcmdIndex, m_timeout, 4 * std::uint64_t{m_timeout},
                 channel == tcutil::kDataChannel, false, polled);
        // A count above two keeps Poll waiting until its deadline but is still accepted here
        // afterwards.
        if (s.Succeeded() && polled > 0) {
            if (!m_transport->QueuedDataRequest(deviceId, handle, channel, tcmdIndex, m_timeout).Succeeded())
                return C_TCIStatus(TCI_QUEUED_DATA_FAILED, "Queued data request unsuccessful");
            // The length comes from the transport, so it is held between 0 and 5000 before the
            // copy. A null data pointer gives the codec an empty reply to judge.
            const int n = std::clamp(ReplyLength(channel), 0, kPacketSize);
            const BYTE* bytes = ReplyData(channel);
            CByteArray replyBytes;
            for (int i = 0; bytes && i < n; ++i) replyBytes.Add(bytes[i]);
            return m_table->Decode(replyBytes, reply);
        }
        // A library timeout in the last poll gets its own code. A deadline that passes without a
        // library error ends as TCI_POLL_FAILED, as do other poll errors.
        if (s.HasLibraryResult() && s.GetLibraryResult() == QTK_ERR_TIMEOUT)
            return C_TCIStatus(TCI_POLL_TIMEOUT, "Poll timeout");
        return C_TCIStatus(TCI_POLL_FAILED, "Poll unsuccessful");
    });
}

// Shares the transport path of SendCommand but bypasses the table: nothing is encoded or decoded,
// and the response holds the bytes as the transport delivers them. responseLength is read as the
// capacity and written as the full reply length.
C_TCIStatus C_TCIInstance::SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* packet, int length,
                                          BYTE* response, int* responseLength, int tcmdIndex, std::uint32_t timeoutMs)
{
    CSingleLock lock(m_use);
    if (!m_initialized) return NotInitialized();
    if (!tcutil::ValidSupportData(packet, length)) return C_TCIStatus(TCI_ENCODE_BUFFER, tcitext::kPayloadExceeded);
    return TCIGuarded([&] {
        // The argument is in milliseconds here, unlike the seconds of SendCommand. No table entry
        // belongs to a raw packet, so TCI_TABLE_TIMEOUT means the default 8000 ms. The value
        // limits the repeated polling, not a single read.
        const std::uint64_t limit = timeoutMs == TCI_TABLE_TIMEOUT ? kDefaultTimeoutMs : timeoutMs;
        const int channel = ChannelOf(deviceId);
        DWORD count = static_cast<DWORD>(length);
        C_TCIStatus s = m_transport->SendPacket(deviceId, handle, channel, packet, &count, tcmdIndex);
        if (!s.Succeeded()) return s;
        if (s.HasLibraryResult() && s.GetLibraryResult() != QTK_OK) {
            const int result = s.GetLibraryResult();
            s.Set(TCI_PACKET_MISMATCH, "Packet byte mismatch failure", "1");
            s.SetLibraryResult(result);
            return s;
        }
        Sleep(kPollPauseMs);
        int polled = 0;
        // The first poll stands outside Poll, so it is made even with a limit of 0. Poll takes
        // over when it succeeded without finding a reply.
        s = m_transport->PollRequest(deviceId, handle, channel, &polled, tcmdIndex, kRawReadTimeoutMs);
        if (s.Succeeded() && polled == 0)
            s = Poll(deviceId, handle, channel, tcmdIndex, kRawReadTimeoutMs, limit, true, true, polled);
        if (!s.Succeeded() || polled == 0) return C_TCIStatus(TCI_POLL_FAILED, "Poll unsuccessful");
        if (!m_transport->QueuedDataRequest(deviceId, handle, channel, tcmdIndex, kRawReadTimeoutMs).Succeeded())
            return C_TCIStatus(TCI_QUEUED_DATA_FAILED, "Queued data request unsuccessful");
        const int full = std::max(ReplyLength(channel), 0);
        const BYTE* bytes = ReplyData(channel);
        int copy = full;
        // With a capacity of 100 and a reply of 150 bytes, copy drops to 100 and the status
        // becomes TCI_RESPONSE_TOO_LONG. The first 100 bytes are still copied, and responseLength
        // reports 150.
        CheckResponseCapacity(responseLength, copy, s);
        // Nothing is copied without a capacity to copy into.
        if (!responseLength || *responseLength <= 0) copy = 0;
        if (response && bytes && copy > 0) std::memcpy(response, bytes, static_cast<size_t>(copy));
        // Written last because until then it holds the capacity. The full length tells the caller
        // how much room the reply needs, even when nothing was copied.
        if (responseLength) *responseLength = full;
        return s;
    });
}

void C_TCIInstance::CheckResponseCapacity(const int* capacity, int& count, C_TCIStatus& status)
{
    // Without a capacity there is nothing to compare, so count and status stay as they are. The
    // raw send then suppresses the copy itself.
    if (!capacity || *capacity == 0) return;
    if (count <= *capacity) return;
    // A negative capacity becomes a count of 0, so the count never reaches memcpy as a huge
    // unsigned size.
    count = std::max(*capacity, 0);
    // The earlier code is tested before Set replaces it, so an overlong error string stays
    // distinguishable from overlong ordinary data.
    if (status.CodeNumber() == TCI_ERROR_STRING_RESPONSE)
        status.Set(TCI_ERROR_STRING_TOO_LONG, "returned error string data exceed the capacity of response array", "1");
    else
        status.Set(TCI_RESPONSE_TOO_LONG, "returned data exceed the capacity of response array", "1");
}
