// The update tests' scratch world and recording host.
#include "tests/update/UpdateTestEnv.h"

#include "update/UpdateMessages.h"

#include <winsock2.h>

#include <cstring>
#include <ctime>
#include <new>

namespace updatetest {

// The tray program's English texts that the update components load.
const char* EnglishText(UINT id)
{
    switch (id) {
        case 4:
            return "Update Downloaded.\nPress OK to exit Halvane and install the update.\n";
        case 5:
            return "Checking For Updates ...";
        case 6:
            return "No Update Available";
        case 7:
            return "Network Not Connected";
        case 8:
            return "Update Downloading Failed";
        case 9:
            return "Downloading Update ...";
        case 26:
            return "No phone software update available!";
        case 28:
            return "Halvane\nStatus: Phone not connected";
        case 3:
        case 13:
            return "Halvane";
        case 22:
            return "There is a phone software update available for:";
        case 23:
            return "Click here for more information.";
        case 24:
            return "Zupd application has not been installed. Would you like to download and install it?";
        case 25:
            return "Halvane requires the .NET Framework to carry out phone software update. \nWould you like to "
                   "install "
                   "the .NET Framework?";
        case 27:
            return "Corvalin Zupd application is already open.  Please connect your device and use Corvalin Zupd "
                   "application to update your phone software.";
        case 30:
            return "Please launch the Corvalin Zupd application\nto proceed with the software update process.";
        default:
            return "";
    }
}

unsigned short FreeLoopbackPort()
{
    static struct Winsock {
        Winsock()
        {
            WSADATA d;
            WSAStartup(MAKEWORD(2, 2), &d);
        }
    } winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    closesocket(s);
    return port;
}

bool CopyTool(const char* tool, const CString& to)
{
    return CopyFileA(testsupport::ToolPath(tool), to, FALSE) != FALSE;
}

UpdateTestEnv::UpdateTestEnv() : log(m_dir.Path())
{
    m_regBase = "Software\\HalvaneTests\\" + testsupport::UniqueName("update");
    env.tray.programFolder = m_dir.Path();
    env.tray.productKey = Key("Halvane");
    env.tray.userProductKey = Key("UserHalvane");
    env.tray.downloadTimeoutMs = testsupport::kEventBoundMs;
    env.zupdKey = Key("Zupd");
    env.dotNetKey = Key("NDP");
    env.driverInstallationKey = Key("Driver Installation");
    env.driverMsmKey = Key("Driver MSM");
    env.downloadBase = m_dir.File("temp");
    CreateDirectoryA(env.downloadBase, nullptr);
    env.localServiceConnectTries = 100;  // a Wine process may take seconds to start on a busy machine
    env.localServiceReplyMs = 2000;
    env.checkPauseMs = 300;
    // Every peer answers: these waits are bounds for a hang, long enough for a loaded machine (the
    // tests of a time-out set their own short one).
    env.downloadTimeoutMs = testsupport::kEventBoundMs;
    env.downloadDeadlineMs = 2 * testsupport::kEventBoundMs;
    env.soapTimeoutMs = testsupport::kEventBoundMs;
    env.extractTimeoutMs = testsupport::kEventBoundMs;
    env.connectionTestUrl = "http://127.0.0.1:1/RtVersion.ini";
    log.SetLevel(1);
    SetEnvironmentVariableA("http_proxy", nullptr);
    SetEnvironmentVariableA("https_proxy", nullptr);
}

UpdateTestEnv::~UpdateTestEnv()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, m_regBase);
    // Whatever the tests started there must end first, or its files stay.
    for (int i = 0; i < 20 && GetFileAttributesA(m_dir.Path()) != INVALID_FILE_ATTRIBUTES; ++i) {
        RemoveTree(m_dir.Path());
        if (GetFileAttributesA(m_dir.Path()) != INVALID_FILE_ATTRIBUTES) Sleep(100);
    }
}

int UpdateTestEnv::LoggedCount(const std::string& text) const
{
    std::string all = Log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

void UpdateTestEnv::SetString(const RegLocation& where, const char* name, const char* value) const
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(where.root, where.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
}

void UpdateTestEnv::SetDword(const RegLocation& where, const char* name, DWORD value) const
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(where.root, where.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

void UpdateTestEnv::SetDotNetInstalled(bool installed) const
{
    if (installed)
        SetDword(env.dotNetKey, "Install", 1);
    else
        RegDeleteTreeA(env.dotNetKey.root, env.dotNetKey.subkey);
}

void UpdateTestEnv::PlaceWebService(const std::vector<std::string>& settings)
{
    CString folder = File("webservice");
    CreateDirectoryA(folder, nullptr);
    CopyTool("webservicepeer.exe", folder + "\\Tbvw.exe");
    env.localServicePort = FreeLoopbackPort();
    std::string ini = "[peer]\r\nport=" + std::to_string(env.localServicePort) + "\r\n";
    for (const std::string& line : settings) ini += line + "\r\n";
    testsupport::WriteFileText(folder + "\\peer.ini", ini);
    DeleteFileA(folder + "\\record.txt");
}

std::string UpdateTestEnv::WebServiceRecord() const
{
    return testsupport::ReadFileText(File("webservice") + "\\record.txt");
}

CString RecordingHost::LoadText(UINT id)
{
    return EnglishText(id);
}

int RecordingHost::ShowMessageBox(const CString& text, UINT)
{
    messageBoxes.push_back(text.str());
    if (answers.empty()) return IDOK;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

void RecordingHost::ShowBalloon(const CString& text, UINT titleId, DWORD infoFlags, UINT seconds)
{
    balloons.push_back({text.str(), titleId, infoFlags, seconds});
}

void RecordingHost::ShowIconWithTooltip(UINT tooltipId)
{
    tooltips.push_back(tooltipId);
}

void RecordingHost::StartDotNetTimer()
{
    if (dotNetTimerFailures.fetch_sub(1) > 0) throw std::bad_alloc();
    dotNetTimerFailures = 0;
    InterlockedIncrement(&dotNetTimersStarted);
    dotNetTimerAlive = true;
}

std::vector<RecordingHost::Posted> RecordingHost::TakePosted()
{
    std::vector<Posted> all;
    for (UINT id : {UpdateMessages().finishCheckForUpdates, UpdateMessages().finishCheckDevice})
        for (const Posted& p : m_window.Received(id)) all.push_back(p);
    m_window.Clear();
    return all;
}

bool RecordingHost::PumpUntilPosted(UINT id, size_t count, DWORD timeoutMs)
{
    return testsupport::PumpUntil([&] { return m_window.Received(id).size() >= count; }, timeoutMs);
}

CString LocalDate(int offsetDays)
{
    time_t when = time(nullptr) + static_cast<time_t>(offsetDays) * 86400;
    tm local{};
    localtime_s(&local, &when);
    char text[16];
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

RegisteredDevice TestDevice(const char* serial, const char* checked, const char* status, const char* remind)
{
    RegisteredDevice d;
    d.serial_num = serial;
    d.model_name = "Model";
    d.nick_name = CString("Model-") + serial;
    d.serial_type = "IMEI";
    d.BP_Flex = CString("flex-") + serial;
    d.AP_Version = "1.0";
    d.Warranty_status = "IN WARRANTY";
    d.Update_status = status;
    d.reg_date = "20200101";
    d.lastpasscheck_date = checked;
    d.nextremind_date = remind;
    return d;
}

}  // namespace updatetest

#include <wincrypt.h>

namespace updatetest {
namespace {

std::string RootBytes()
{
    return testsupport::ReadFileText(SignedFixture("root.cer"));
}

void ForRootInStore(bool add)
{
    std::string der = RootBytes();
    ASSERT_FALSE(der.empty()) << "no root.cer under " << SignedFixture("").GetString();
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    ASSERT_TRUE(store != nullptr);
    if (add) {
        EXPECT_TRUE(
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    } else {
        PCCERT_CONTEXT ours = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                           static_cast<DWORD>(der.size()));
        PCCERT_CONTEXT found =
            ours ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ours, nullptr) : nullptr;
        if (found) CertDeleteCertificateFromStore(found);  // frees the context
        if (ours) CertFreeCertificateContext(ours);
    }
    CertCloseStore(store, 0);
}

}  // namespace

CString SignedFixture(const char* name)
{
    char buf[MAX_PATH] = {};
    GetEnvironmentVariableA("HALVANE_SIGNED", buf, MAX_PATH);
    return CString(buf) + "\\" + name;
}

void TrustedTestRoot::SetUp()
{
    ForRootInStore(true);
}

void TrustedTestRoot::TearDown()
{
    ForRootInStore(false);
}

}  // namespace updatetest
