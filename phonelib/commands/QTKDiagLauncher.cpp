// One phone's DIAG commands.
#include "phonelib/commands/QTKDiagLauncher.h"

#include <climits>
#include <cstring>
#include <new>

#include "phonelib/commands/QTKDiagCmdDatabase.h"
#include "phonelib/commands/QTKDiagPackageHandler.h"
#include "phonelib/commands/QTKDiagTransport.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKSession.h"

namespace {

constexpr int kDataChannel = 2;
// The smallest frame: one command byte, two CRC bytes and the closing flag.
constexpr int kMinFrame = 4;

void CommandLog(QTKDeviceId deviceId, const char* format, const char* name)
{
    QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_DIAG, format, name);
}

// Twice the data and 13 bytes hold any framing of it, escapes included; none when that is too big.
std::unique_ptr<BYTE[]> WorstCaseBuffer(int length, int& size)
{
    // The largest header is 4 bytes and the CRC 2, and escaping can double each of them and the
    // data; the flag is never escaped. For 100 data bytes that is 2 * 106 + 1 = 213. The sum is
    // done in 64 bits so that a length near INT_MAX is refused rather than wrapped.
    const long long wanted = 2LL * length + 13;
    if (wanted > INT_MAX) return nullptr;
    size = static_cast<int>(wanted);
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[static_cast<std::size_t>(size)]);
}

// A test setting: no reply is waited for longer than [DIAG_CMD] MaxReplyWait milliseconds.
DWORD LimitReplyWait(DWORD waitMs)
{
    // The setting can only shorten a wait: with a limit of 2000, a wait of 5000 becomes 2000 and
    // one of 1000 stays. A failed read, zero or a negative number leaves the wait as it was.
    int limit = 0;
    if (CQTKSettings::GetInt("DIAG_CMD", "MaxReplyWait", limit) == QTK_OK && limit > 0 &&
        static_cast<DWORD>(limit) < waitMs)
        return static_cast<DWORD>(limit);
    return waitMs;
}

}  // namespace

CQTKDiagLauncher::CQTKDiagLauncher() = default;

CQTKDiagLauncher::~CQTKDiagLauncher()
{
    if (m_holdsTable)
        if (CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance()) table->Release(m_heldTable);
}

QTKResultCode CQTKDiagLauncher::GetProtocol(CQTKSession* session, QTKHandle handle)
{
    if (!session || handle == QTK_INVALID_HANDLE) return QTK_ERR_INVALID_PARAMETER;
    // Reset first, so a session without a pid string does not keep the number of an earlier call.
    m_protocol = 0;
    const CString pid = session->GetPID();
    if (pid.IsEmpty()) return QTK_ERR_INVALID_PARAMETER;
    const int none = 0;
    int protocol = 0;
    CQTKSettings::GetIntWithDefault("DIAG_PROTOCOL", pid, &none, protocol);
    m_protocol = protocol;
    return QTK_OK;
}

QTKResultCode CQTKDiagLauncher::AcquireTable()
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    if (!table) return QTK_ERR_NO_MEMORY;
    // A launcher holds one table: a new protocol gives the old hold back first.
    if (m_holdsTable) table->Release(m_heldTable);
    // The hold is noted before the load result is known, because Acquire counts the user even when
    // loading fails; the destructor then gives back exactly that one. If this launcher was the
    // sole user, calling again for the same table frees the rows and reads them anew.
    m_heldTable = m_protocol;
    m_holdsTable = true;
    return table->Acquire(m_heldTable);
}

QTKResultCode CQTKDiagLauncher::CreatePackageHandler(CQTKSession*)
{
    // The old handler goes before the checks, so after any failure there is none and SendCommand
    // refuses to run.
    m_handler.reset();
    if (m_protocol != 0) return QTK_ERR_INVALID_PARAMETER;
    m_handler.reset(new (std::nothrow) CQTKDiagPackageHandler(m_protocol));
    if (!m_handler) return QTK_ERR_NO_MEMORY;
    // Reads the response codes from the DIAG table, so AcquireTable has to come before this call;
    // with no rows loaded the handler keeps the codes it already has.
    m_handler->ReloadResponseCodes();
    return QTK_OK;
}

QTKResultCode CQTKDiagLauncher::CreateTransport(CQTKSession*)
{
    m_transport.reset();
    if (m_protocol != 0) return QTK_ERR_INVALID_PARAMETER;
    m_transport.reset(new (std::nothrow) CQTKDiagTransport());
    return m_transport ? QTK_OK : QTK_ERR_NO_MEMORY;
}

DWORD CQTKDiagLauncher::GetCommandTimeout(const char* command) const
{
    CQTKDiagCmdDatabase* table = CQTKDiagCmdDatabase::GetInstance();
    const CQTKDiagCmdInfo* row = table && command ? table->Lookup(m_protocol, command) : nullptr;
    // A row with timeout 5 gives 5000 ms. The largest column value, 65535, gives 65,535,000, which
    // still fits a DWORD. A raw frame sent with a null or unlisted name gets the default wait.
    return row ? DWORD{row->m_timeout} * 1000 : kDefaultTimeoutMs;
}

// On success the frame points either into owned or, for a short raw request, at the caller's own
// data, so both must outlive the send.
QTKResultCode CQTKDiagLauncher::BuildRequest(const char* command, const BYTE* data, int length, bool raw,
                                             std::unique_ptr<BYTE[]>& owned, const BYTE*& frame, int& framed) const
{
    framed = 0;
    if (raw) {
        frame = data;
        framed = length;
        std::vector<BYTE> escaped;
        // Too short to be a frame: it is passed back unescaped with success, and SendCommand turns
        // it down by its length.
        if (length < kMinFrame) return QTK_OK;
        // A raw frame comes in unescaped and must end with the flag; its CRC is sent as given,
        // without being checked.
        if (!CQTKDiagPackageHandler::Escape(data, static_cast<std::size_t>(length), escaped))
            return QTK_ERR_INVALID_PARAMETER;
        owned.reset(new (std::nothrow) BYTE[escaped.size()]);
        if (!owned) return QTK_ERR_NO_MEMORY;
        std::memcpy(owned.get(), escaped.data(), escaped.size());
        frame = owned.get();
        framed = static_cast<int>(escaped.size());
        return QTK_OK;
    }
    int capacity = 0;
    owned = WorstCaseBuffer(length, capacity);
    if (!owned) return QTK_ERR_NO_MEMORY;
    frame = owned.get();
    return m_handler->CreatePackage(command, data, length, owned.get(), capacity, &framed);
}

// The byte at the position once unescaped, and the position after it; none past the frame's end.
static bool UnescapedAt(const BYTE* frame, int length, int& at, BYTE& b)
{
    if (at >= length || frame[at] == CQTKDiagPackageHandler::kFlag) return false;
    if (frame[at] == CQTKDiagPackageHandler::kEscape) {
        if (++at >= length) return false;
        b = static_cast<BYTE>(frame[at] ^ CQTKDiagPackageHandler::kEscapeXor);
    } else {
        b = frame[at];
    }
    ++at;
    return true;
}

// Takes a request byte of 0x4B: a frame starting with 0x4B is accepted, and so is a refusal code
// followed by 0x4B or by nothing more. A refusal code followed by 0x1D belongs to another request
// and is dropped.
bool CQTKDiagLauncher::Answers(const BYTE* frame, int length, BYTE command) const
{
    int at = 0;
    BYTE first = 0;
    if (!UnescapedAt(frame, length, at, first)) return true;  // nothing to tell by: the parser decides
    if (first == command) return true;
    // A refusal carries the refused request after its code.
    BYTE refused = 0;
    return m_handler->GetErrorResult(first) != QTK_OK &&
           (!UnescapedAt(frame, length, at, refused) || refused == command);
}

QTKResultCode CQTKDiagLauncher::ReceiveReply(QTKDeviceId deviceId, QTKHandle handle, const char* name, BYTE command,
                                             BYTE* reply, int* replyLength, DWORD waitMs)
{
    int size = 0;
    // Sized for the framed form of the largest reply the caller can take, not for the bare
    // payload, since header, CRC and escapes arrive in the same buffer.
    std::unique_ptr<BYTE[]> buffer = WorstCaseBuffer(*replyLength, size);
    if (!buffer) {
        CommandLog(deviceId, "DIAG -- memory allocation failure for command : %s.", name);
        return QTK_ERR_NO_MEMORY;
    }
    // One deadline covers the whole loop, so a stream of frames for other commands cannot extend
    // the wait.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    int got = 0;
    std::vector<BYTE> carry;  // what came after a dropped frame: maybe the reply itself
    for (;;) {
        // The count is capacity going in and received length coming out, so it must be restored
        // before each read; otherwise a short dropped frame would shrink the room for the next
        // one.
        got = size;
        const ULONGLONG now = GetTickCount64();
        // Once the deadline has passed the unsigned difference would wrap to a huge wait, hence
        // the 0.
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (QTKResultCode r =
                m_transport->ReceivePackage(deviceId, handle, kDataChannel, buffer.get(), got, left, &carry);
            r != QTK_OK) {
            CommandLog(deviceId, "DIAG -- fails to poll request for command : %s", name);
            return r;
        }
        if (Answers(buffer.get(), got, command)) break;
        CommandLog(deviceId, "DIAG -- dropped a frame that answers another command : %s", name);
        if (GetTickCount64() >= deadline) return QTK_ERR_TIMEOUT;
    }
    int payload = 0;
    if (QTKResultCode r = m_handler->ParseResponse(buffer.get(), got, &payload); r != QTK_OK) {
        CommandLog(deviceId, "DIAG -- fails to parse the response message for command : %s", name);
        return r;
    }
    // Escaping room is counted double, so a reply with few escapes can be received whole and still
    // exceed the caller's buffer. Nothing is copied then, but the needed length is reported.
    const bool fits = payload <= *replyLength;
    if (fits)
        std::memcpy(reply, buffer.get(), static_cast<std::size_t>(payload));
    else
        CommandLog(deviceId, "DIAG -- return buffer is too small for command : %s.", name);
    *replyLength = payload;
    return fits ? QTK_OK : QTK_ERR_INVALID_PARAMETER;
}

QTKResultCode CQTKDiagLauncher::SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command,
                                            const BYTE* data, int length, BYTE* reply, int* replyLength, bool raw)
{
    const char* name = command ? command : "";
    if (!m_handler || !m_transport) {
        CommandLog(deviceId, "DIAG -- NULL pointer met for command : %s", name);
        return QTK_ERR_INVALID_PARAMETER;
    }
    if (!reply || !replyLength || *replyLength < 0 || length < 0 || (!data && length != 0))
        return QTK_ERR_INVALID_PARAMETER;
    CQTKDiagSessionRef ref(deviceId);
    if (!ref.Get()) return QTK_ERR_INVALID_PARAMETER;
    // Held from building the request until the reply is parsed, so that another command taking
    // this mutex cannot slip its frames in between. Being declared after ref, the lock is released
    // while ref still exists.
    CQTKMutexLock hold(ref.Get()->GetSessionMutex());

    std::unique_ptr<BYTE[]> owned;
    const BYTE* frame = nullptr;
    int framed = 0;
    QTKResultCode built = BuildRequest(command, data, length, raw, owned, frame, framed);
    // The length test catches short raw requests, for which BuildRequest reports success.
    if (built != QTK_OK || framed < kMinFrame) {
        CommandLog(deviceId, "DIAG -- fails to create package for command : %s", name);
        return built != QTK_OK ? built : QTK_ERR_INVALID_PARAMETER;
    }
    if (QTKResultCode r = m_transport->SendPackage(deviceId, handle, kDataChannel, frame, framed); r != QTK_OK) {
        CommandLog(deviceId, "DIAG -- fails to send package to the device for command : %s", name);
        return r;
    }
    int at = 0;
    BYTE code = 0;
    // Taken from the frame rather than the table, so it works for raw requests as well. The frame
    // has at least four bytes and its only unescaped flag is the last, so a first byte is always
    // found here.
    UnescapedAt(frame, framed, at, code);
    return ReceiveReply(deviceId, handle, name, code, reply, replyLength, LimitReplyWait(GetCommandTimeout(command)));
}
