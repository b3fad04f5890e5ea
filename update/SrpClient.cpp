// CSrpClient: construction and end, the system texts, the session header, the connection test and the
// result texts.
#include "update/SrpClient.h"

#include "platform/win/OsVersion.h"
#include "tray/HttpDownload.h"
#include "tray/TrayUtil.h"

#include <wininet.h>

#include <cstdio>

namespace {

// Sets up and ends the service client and supplies what its requests rest on: the endpoint from
// the registry, the system texts, the session text and the connection test. Both constructors read
// the endpoint; without one the object still exists, but its requests fail. One stop event is
// shared by the transfers and the destructor, which sets it before joining the worker. Result
// codes are turned into log texts through a fixed table.
struct ResultText {
    int code;
    const char* text;
};
// Has one entry for each SrpResultCode; a code added there needs its text here, or it is logged as
// an empty line.
const ResultText kResultTexts[] = {
    {500, "Success"},
    {501, "Failed to download file from server"},
    {502, "No internet connection found"},
    {503, "Failed to initialize connector"},
    {504, "Failed to initialize serializer"},
    {505, "Failed to initialize composer"},
    {506, "Failed to initialize reader"},
    {507, "Server operation failed"},
    {508, "Invalid number of parameters for SRP operation"},
    {509, "Session time out"},
    {510, "Sending connection status to application"},
    {511, "PC Client download finished"},
    {512, "No matrix found on disk in specified directory"},
    {513, "Matrix is not latest"},
    {514, "Matrix information is not available on server"},
    {515, "invalid serial number"},
    {516, "Server is down"},
    {517, "out of warranty"},
};

}  // namespace

// An unknown code gives an empty string and not null, so the result can go straight to a %s.
const char* SrpResultText(int code)
{
    for (const ResultText& r : kResultTexts)
        if (r.code == code) return r.text;
    return "";
}

CSrpClient::CSrpClient(HWND owner, CAppLog* log, const CString& programFolder, const CString& programVersion,
                       const UpdateEnvironment& env)
    : m_strAPVersion(programVersion),
      m_strAppFolder(programFolder),
      m_hOwnerWnd(owner),
      m_pLog(log),
      m_env(env),
      m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    // The result is not looked at: a text that could not be determined stays empty and is sent
    // that way.
    GetSystemStrings(m_strOS, m_strHardware);
    Log(m_pLog, LOG_SRP, "m_strAPVersion:%s", m_strAPVersion.GetString());
    ReadEndpoint();
}

CSrpClient::CSrpClient(CAppLog* log, const CString& programFolder, const UpdateEnvironment& env)
    : m_strAppFolder(programFolder), m_pLog(log), m_env(env), m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    ReadEndpoint();
}

CSrpClient::~CSrpClient()
{
    // Set before the join, so that a transfer in progress is cancelled and INFINITE does not mean
    // waiting for it to finish.
    SetEvent(m_stop.get());
    m_worker.Join(INFINITE);
    ClearReply();
}

void CSrpClient::ReadEndpoint()
{
    const RegLocation& key = m_env.tray.productKey;
    // The key is opened only to log a missing key apart from a missing value; the value itself is
    // read below.
    HKEY opened = nullptr;
    if (RegOpenKeyExA(key.root, key.subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        LogAlways(m_pLog, LOG_SRP, "Failed to open registry key for EndPointURL");
        return;
    }
    RegCloseKey(opened);
    if (!ReadRegistryString(key.root, key.subkey, "EndPointURL", m_strEndPointURL, 2084) ||
        m_strEndPointURL.IsEmpty()) {
        // An empty endpoint is the mark of standalone mode: Exchange finds no http scheme in it
        // and returns SRP_CONNECTOR_FAILED.
        m_strEndPointURL.Empty();
        LogAlways(m_pLog, LOG_SRP, "Status: standalone mode.");
    }
}

void CSrpClient::ClearReply()
{
    m_Parameters.RemoveAll();
    m_strFunGrp.Empty();
    m_strOpcode.Empty();
    m_strOperationStatus.Empty();
    m_strMessage.Empty();
    m_pReader.reset();
}

BOOL CSrpClient::GetSystemStrings(CString& os, CString& hardware)
{
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    // In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated x86 processor;
    // the native call gives the real one.
    auto native = reinterpret_cast<NativeInfo>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo")));
    if (native)
        native(&info);
    else
        GetSystemInfo(&info);
    if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_UNKNOWN) {
        LogAlways(m_pLog, LOG_SRP, "Architecture of processor is unknown!");
        return FALSE;
    }
    // Two digits at least: x86 (0) gives "00" and AMD64 (9) gives "09".
    hardware.Format("%02d", info.wProcessorArchitecture);
    platform::OsVersion version = platform::GetOsVersion();
    if (version.major == 0) return FALSE;
    // Windows 6.1 gives "0601" and 10.0 gives "1000". When the version is unknown, os is left
    // untouched although hardware is already set.
    os.Format("%02lu%02lu", version.major, version.minor);
    return TRUE;
}

CString CSrpClient::ReadSessionId()
{
    CString path = m_strAppFolder + "\\SessionID.txt";
    if (GetFileAttributesW(AnsiToWide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("\n   Error: SessionID.txt isn't existent in current directory! ");
        return CString();
    }
    UniqueHandle file(CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::printf("\n   Error: SessionID.txt can't open!");
        return CString();
    }
    std::string text;
    char buf[1024];
    DWORD got = 0;
    // The size is tested before each read, so 64 full blocks of 1024 bytes reach the limit and the
    // rest of the file is ignored.
    while (text.size() < 65536 && ReadFile(file.get(), buf, sizeof(buf), &got, nullptr) && got > 0)
        text.append(buf, got);
    return CString(text);
}

BOOL CSrpClient::TestConnection(const CString& address)
{
    CSingleLock hold(m_csRequest);
    DWORD state = 0;
    // A missing connection is only logged here; the probe below decides the result.
    if (!InternetGetConnectedState(&state, 0))
        LogAlways(m_pLog, LOG_SRP, "Connected state has something wrong. LastError=%x",
                  static_cast<unsigned>(GetLastError()));
    DWORD connections = 20;
    // With a null handle these options apply to WinINet in the whole process, not just to this
    // client.
    InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof(connections));
    InternetSetOptionA(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof(connections));
    tray::DownloadOptions options;
    options.timeoutMs = m_env.downloadTimeoutMs;
    options.agent = "Test Connection";
    options.cancelEvent = m_stop.get();
    tray::DownloadOutcome probe = tray::ProbeUrl(address, options);
    if (probe.ok()) return TRUE;
    if (probe.noSession)
        LogAlways(m_pLog, LOG_SRP, "call InternetOpen error: %x", static_cast<unsigned>(probe.systemError));
    LogAlways(m_pLog, LOG_SRP, "call InternetOpenUrl error: %x, web page:%s", static_cast<unsigned>(probe.systemError),
              address.GetString());
    return FALSE;
}

// Returns nothing: it only writes the text of the code to the log.
void CSrpClient::GetResultText(int code)
{
    LogAlways(m_pLog, LOG_SRP, "%s", SrpResultText(code));
}
