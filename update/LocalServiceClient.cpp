// One exchange with the local web-service program: greeting, "ok", the length-prefixed request, the
// five-field reply, "Exit". Every wait is bounded and ends when the owner stops; a reply that arrives in
// pieces is read until it is whole.
#include "update/LocalServiceClient.h"

#include "update/ProcessLauncher.h"

#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>

namespace {

// Asks a helper program on this PC, over a loopback TCP connection, whether new software exists
// for a phone. CheckNewSoftware turns a record into a request, lets a temporary client run the
// exchange, and maps the reply's status to its own result codes. Run launches the program and
// takes the steps in a fixed order; a failure after the launch goes through Fail, which records it
// in the reply, closes the socket and ends the program. The methods share one socket, so a client
// handles one exchange at a time.
constexpr int kReplyCapacity = 256;
constexpr DWORD kConnectPauseMs = 200;
constexpr DWORD kSettleMs = 200;  // a reply's last digits may trail its fourth ';'
constexpr int kReceiveAttempts = 3;

bool GreetingDone(const char*, int length)
{
    // Only the length is judged here; Run compares the two bytes with "ok" itself.
    return length >= 2;
}

// Four ';' and something after the last of them: the status has begun.
bool ReplyDone(const char* bytes, int length)
{
    int separators = 0;
    int last = -1;
    for (int i = 0; i < length; ++i) {
        // For "M;TRUE;x;TRUE;0" the fourth separator is at index 13. With 14 bytes received the
        // reply is still open; the fifteenth, the "0", completes it.
        if (bytes[i] == ';' && ++separators == 4) last = i;
    }
    return last >= 0 && last + 1 < length && bytes[last + 1] != ';';
}

}  // namespace

NewSoftwareRequest NewSoftwareRequest::FromRecord(const RegisteredDevice& r)
{
    NewSoftwareRequest q;
    q.fields[APFlex] = r.AP_Flex;
    q.fields[APLogo] = r.AP_Logo;
    q.fields[APResource] = r.AP_Resource;
    q.fields[APSecuritySetup] = r.AP_Securitysetup;
    q.fields[APSetup] = r.AP_Setup;
    q.fields[APVersion] = r.AP_Version;
    q.fields[BootLoader] = r.Bootloader;
    q.fields[BPSoftware] = r.BP_Software;
    q.fields[BPFlex] = r.BP_Flex;
    q.fields[Kjava] = r.Kjava;
    q.fields[LanguagePack] = r.Langpack;
    q.fields[RequestType] = "AP";
    q.fields[PRI] = r.PRI;
    q.fields[ROFS] = r.AP_Rofs;
    q.fields[ROFS2] = r.AP_Rofs2;
    return q;
}

CString NewSoftwareRequest::WireText() const
{
    CString text;
    // The test on i leaves out the separator before the first field, so APFlex must be 0 and the
    // enumerators up to PRI must keep the wire order. Empty fields still get their separator,
    // which keeps later fields in position.
    for (int i = APFlex; i <= PRI; ++i) text += (i ? ";" : "") + fields[i];
    // ROFS2 goes before ROFS, so these two are written by hand after the loop.
    return text + ";" + fields[ROFS2] + ";" + fields[ROFS];
}

CLocalServiceClient::CLocalServiceClient(const UpdateEnvironment& env, HANDLE stopEvent)
    : m_env(env), m_stop(stopEvent), m_folder(env.tray.programFolder)
{
}

CLocalServiceClient::~CLocalServiceClient()
{
    // The socket is closed while Winsock is still up; the cleanup then runs only if this client's
    // WSAStartup succeeded, since the two calls must pair.
    Close();
    if (m_winsock) WSACleanup();
}

bool CLocalServiceClient::Stopping() const
{
    return m_stop && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0;
}

BOOL CLocalServiceClient::Close()
{
    if (m_socket == INVALID_SOCKET) return FALSE;
    closesocket(m_socket);
    // The reset makes repeated closing harmless: ConnectOnce, Connect, Fail and the destructor may
    // all call this for the same socket.
    m_socket = INVALID_SOCKET;
    return TRUE;
}

BOOL CLocalServiceClient::ConnectOnce()
{
    Close();
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET) return FALSE;
    // A non-blocking connect returns at once, so the select below, and not the system's own
    // timeout, limits the wait.
    u_long nonBlocking = 1;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_env.localServicePort);
    // WSAEWOULDBLOCK is the normal answer here and means that the connection is still being made.
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        return FALSE;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(m_socket, &writable);
    // Winsock reports a failed non-blocking connect in the exception set; without it a refusal
    // would go unnoticed until the whole wait had passed.
    FD_SET(m_socket, &failed);
    // The milliseconds are split into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval wait{static_cast<long>(m_env.localServiceReplyMs / 1000),
                 static_cast<long>((m_env.localServiceReplyMs % 1000) * 1000)};
    if (select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(m_socket, &writable)) return FALSE;
    // Back to blocking mode, because Send takes any result of zero or less as a failure and would
    // give up when a buffer is briefly full.
    nonBlocking = 0;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    return TRUE;
}

BOOL CLocalServiceClient::Connect()
{
    if (!m_winsock) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return FALSE;
        m_winsock = true;
    }
    // The program has only just been launched and may not be listening yet, so a refused
    // connection is tried again up to the configured number of times.
    for (DWORD attempt = 0; attempt < m_env.localServiceConnectTries; ++attempt) {
        if (Stopping()) return FALSE;
        if (ConnectOnce()) return TRUE;
        Close();
        // With a stop event the pause ends as soon as the event is set and the method gives up.
        // Without one, the comma expression sleeps the full time and yields false, so the loop
        // goes on.
        if (m_stop ? WaitForSingleObject(m_stop, kConnectPauseMs) == WAIT_OBJECT_0 : (Sleep(kConnectPauseMs), false))
            return FALSE;
    }
    return FALSE;
}

int CLocalServiceClient::Send(const char* bytes, int length)
{
    int total = 0;
    while (total < length) {
        // send may accept only part of the bytes, so the loop continues from where it stopped. A
        // total below length tells the caller of a failure.
        int sent = send(m_socket, bytes + total, length - total, 0);
        if (sent <= 0) break;
        total += sent;
    }
    return total;
}

// One wait for bytes, bounded by waitMs and the owner's stop: bytes received, 0 for none, -1 at an
// error or the service's close.
int CLocalServiceClient::ReceiveOnce(char* buffer, int size, DWORD waitMs)
{
    ULONGLONG end = GetTickCount64() + waitMs;
    for (;;) {
        if (Stopping()) return -1;
        ULONGLONG now = GetTickCount64();
        if (now >= end) return 0;
        // The wait is cut into slices of at most 100 ms so that a stop is noticed soon: 250 ms
        // becomes 100, 100 and 50. A slice also stays below one second, so the seconds of the
        // timeout can be 0.
        DWORD step = static_cast<DWORD>(end - now < 100 ? end - now : 100);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval wait{0, static_cast<long>(step * 1000)};
        int r = select(0, &readable, nullptr, nullptr, &wait);
        if (r < 0) return -1;
        if (r == 1) {
            int got = recv(m_socket, buffer, size, 0);
            // recv gives 0 when the other side has closed; it becomes -1 here because 0 already
            // means that nothing came in time.
            return got > 0 ? got : -1;
        }
    }
}

int CLocalServiceClient::ReceiveUntil(char* buffer, int size, bool (*done)(const char*, int))
{
    std::memset(buffer, 0, static_cast<size_t>(size));
    int total = 0;
    int failures = 0;
    // done sees all bytes gathered so far, so a piece may end anywhere. Timeouts are counted over
    // the whole call and not reset by later bytes; a silent service costs three full reply waits.
    while (total < size && !done(buffer, total) && failures < kReceiveAttempts) {
        int got = ReceiveOnce(buffer + total, size - total, m_env.localServiceReplyMs);
        if (got <= 0) {
            ++failures;
            if (got < 0) break;  // closed or stopped: no later attempt can bring more
            continue;
        }
        total += got;
    }
    // May be an incomplete count, so the callers check it or the content.
    return total;
}

std::vector<char> CLocalServiceClient::BuildRequest(const NewSoftwareRequest& request, int& length)
{
    m_request = request.WireText();
    length = m_request.GetLength();
    // The prefix has two bytes and can express at most 65535. A longer text gives an empty vector,
    // which Run treats as a failure.
    if (length > 0xFFFF) return {};
    // Two bytes for the prefix and a closing zero that Run does not send, as it passes length + 2.
    std::vector<char> bytes(static_cast<size_t>(length) + 3, '\0');
    // The low byte goes first: a length of 300 is sent as 44, then 1.
    bytes[0] = static_cast<char>(length % 256);
    bytes[1] = static_cast<char>((length / 256) % 256);
    std::memcpy(bytes.data() + 2, m_request.GetString(), static_cast<size_t>(length));
    return bytes;
}

BOOL CLocalServiceClient::ParseReply(const char* bytes, int length, NewSoftwareReply& reply)
{
    CString fields[5];
    int field = 0;
    for (int i = 0; i < length && field < 5; ++i) {
        if (bytes[i] == '\0') break;
        if (bytes[i] == ';') {
            ++field;
            continue;
        }
        fields[field] += bytes[i];
    }
    // Demands four separators and a non-empty status, so a reply cut off before its status is
    // refused and the caller's reply stays untouched.
    if (field < 4 || fields[4].IsEmpty()) return FALSE;
    reply.modelName = fields[0];
    reply.newSoftware = fields[1];
    reply.message = fields[2];
    // This comparison is case-sensitive, unlike the one CheckNewSoftware makes for newSoftware.
    reply.modelNameValid = fields[3] == "TRUE";
    reply.status = static_cast<int>(std::strtol(fields[4], nullptr, 10));
    return TRUE;
}

BOOL CLocalServiceClient::StartService()
{
    LaunchRequest request;
    request.workingFolder = m_folder + "\\webservice";
    // The result is not checked, since the folder normally exists already; a real problem shows
    // when the program is started.
    CreateDirectoryW(AnsiToWide(request.workingFolder).c_str(), nullptr);
    request.program = request.workingFolder + "\\Tbvw.exe";
    request.window = LaunchWindow::Hidden;
    CString commandLine;
    m_service = StartProgram(request, commandLine);
    return m_service ? TRUE : FALSE;
}

BOOL CLocalServiceClient::Fail(NewSoftwareReply& reply, const char* message)
{
    // Status 1 is what CheckNewSoftware turns into result 4.
    reply.status = 1;
    reply.message = message;
    Close();
    // On this path the program cannot be counted on to have received "Exit", so it is ended from
    // here.
    if (m_service) TerminateProcess(m_service.get(), 0);
    return FALSE;
}

BOOL CLocalServiceClient::Run(const NewSoftwareRequest& request, NewSoftwareReply& reply)
{
    // Clears what the caller's object held, so that no values of an earlier exchange survive a
    // failure.
    reply = NewSoftwareReply();
    if (!StartService()) {
        reply.status = 1;
        reply.message = "Cannot start Corvalin Webservice.";
        // Nothing is connected or running yet, so this failure returns directly, without Fail.
        return FALSE;
    }
    if (!Connect()) return Fail(reply, "Failed to establish socket communication.");
    if (Send(m_greeting, m_greeting.GetLength()) != m_greeting.GetLength()) return Fail(reply, "Failed to send data");
    char answer[3] = {};
    if (ReceiveUntil(answer, 2, GreetingDone) < 2) return Fail(reply, "Failed to receive data.");
    if (CString(answer, 2).CompareNoCase("ok") != 0) return Fail(reply, "Receive error data");
    int length = 0;
    std::vector<char> message = BuildRequest(request, length);
    if (message.empty()) return Fail(reply, "Failed to encrypt data.");
    if (Send(message.data(), length + 2) != length + 2) return Fail(reply, "Failed to send data");
    char bytes[kReplyCapacity + 1] = {};
    int got = ReceiveUntil(bytes, kReplyCapacity, ReplyDone);
    // ReplyDone is satisfied by the first digit of the status: if "12" arrives as "1" and then
    // "2", this short extra wait collects the second digit.
    if (got > 0 && got < kReplyCapacity) {
        int more = ReceiveOnce(bytes + got, kReplyCapacity - got, kSettleMs);
        // A timeout or a close adds nothing and does not spoil the reply already received.
        got += more > 0 ? more : 0;
    }
    if (got <= 0) return Fail(reply, "Failed to receive data.");
    if (!ParseReply(bytes, got, reply)) return Fail(reply, "Failed to decrypt data.");
    if (Send("Exit", 4) != 4) return Fail(reply, "Failed to send data");
    Close();
    return TRUE;
}

BOOL CheckNewSoftware(RegisteredDevice& record, int& result, CString& message, BOOL& recordChanged,
                      const UpdateEnvironment& env, HANDLE stopEvent)
{
    NewSoftwareReply reply;
    // Run's return value is not needed, because a failure also shows in reply.status. The
    // temporary client closes its socket at the end of this statement.
    CLocalServiceClient(env, stopEvent).Run(NewSoftwareRequest::FromRecord(record), reply);
    // The name only fills a gap and does not replace one already in the record. recordChanged is
    // set here but not cleared, so the caller must initialise it.
    if (reply.modelNameValid && record.model_name.IsEmpty()) {
        record.model_name = reply.modelName;
        recordChanged = TRUE;
    }
    bool newSoftware = reply.newSoftware.CompareNoCase("TRUE") == 0;
    // Status 0 gives 0 with new software and 1 without; status 1 gives 4, status 3 gives 2, and
    // any other value gives 3.
    switch (reply.status) {
        case 0:
            result = newSoftware ? 0 : 1;
            break;
        case 1:
            result = 4;
            break;
        case 3:
            result = 2;
            break;
        default:
            result = 3;
            break;
    }
    message = reply.message;
    return newSoftware ? TRUE : FALSE;
}
